// Driving one request of a block: the context's lifetime, opening its
// output, and the per-command text before and after the driver call.
#pragma once
#include <windows.h>
#include <cstdint>
#include "qxtra/state/TraceContext.h"

// The module's own instance handle, stored at process attach.
extern HINSTANCE ModuleInstance;

void CreateTraceContext(HINSTANCE instance, RequestBlock* block, TraceContext** slot);
void DestroyTraceContext(TraceContext* context);
int32_t OpenTraceContext(TraceContext* context);
void ReadTraceSwitch(TraceContext* context);
int32_t TraceRequest(TraceContext* context);

// Per-command text before and after the driver call. The pre-call dispatch
// clears *lineStarted when the command writes no line of its own.
void WritePreCallText(TraceContext* context, bool* lineStarted);
void WritePostCallText(TraceContext* context);
