// Where the trace options come from: the hosted provider, the host's profile
// file or the registry, and the rules that turn a configured name into a path.
#pragma once
#include <cstdint>
#include "qxtra/state/TraceContext.h"

void ReadTraceOptions(TraceContext* context);
bool ReadProfileOptions(TraceContext* context);
bool ReadHostedOptions(TraceContext* context);

// The product key chosen by the block's ProductFlags, without "\DBTrace".
const wchar_t* ProductKey(uint32_t productFlags);

// The default log folder (InitPath, else local application data) into buffer
// (260 characters); returns its length.
int32_t DefaultLogFolder(wchar_t* buffer);

// Makes sure the context has its 260-character LogFileName buffer; false when
// it cannot be had.
bool EnsureLogFileName(TraceContext* context);
