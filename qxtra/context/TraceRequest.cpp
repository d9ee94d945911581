// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/context/TraceContext.h"
int32_t TraceRequest(TraceContext*) { return 0; }
