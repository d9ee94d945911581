// The registry source of the trace options and the rule that places a
// configured log name under the default log folder.
#pragma once
#include "qxtra/state/TraceContext.h"

// Reads the options stored under the product key's "DBTrace" key of the
// current user; whatever is missing keeps its value. Leaves the context with
// a log name in every case the buffer can be had: the default path when none
// was configured.
void ReadRegistryOptions(TraceContext* context);

// Turns name (a 260-character buffer) into the path the sink opens: a full
// path stays, anything else goes under the default log folder.
void ResolveLogPath(wchar_t* name);
