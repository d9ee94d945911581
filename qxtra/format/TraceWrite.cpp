// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/format/TraceWrite.h"
void TraceWrite(const TraceContext*, const wchar_t*) {}
void FormatLinePrefix(const TraceContext*, wchar_t* buffer) { buffer[0] = 0; }
void BeginTraceLine(const TraceContext*) {}
