// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/context/TraceContext.h"
void WritePreCallText(TraceContext*, bool* lineStarted) { *lineStarted = false; }
void WritePostCallText(TraceContext*) {}
