// DBI names and request titles of the command codes.
#pragma once
#include <cstdint>
#include "qxtra/state/TraceContext.h"

const wchar_t* DbiCommandName(uint32_t code);
const wchar_t* CommandTitle(const TraceContext* context, uint32_t code);
