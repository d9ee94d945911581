// The dated comment box that marks where a connection's tracing begins.
#pragma once
#include "qxtra/state/TraceContext.h"

void WriteBanner(TraceContext* context);
