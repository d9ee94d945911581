// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/context/TraceContext.h"
void CreateTraceContext(HINSTANCE, RequestBlock*, TraceContext** slot) { *slot = nullptr; }
void DestroyTraceContext(TraceContext*) {}
