// Values of fetched rows.
#pragma once
#include <cstdint>
#include "qxtra/state/TraceContext.h"

void WriteFetchedRow(TraceContext* context);
void WriteBoundRow(TraceContext* context);
