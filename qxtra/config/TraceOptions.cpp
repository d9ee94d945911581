// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/config/TraceOptions.h"
void ReadTraceOptions(TraceContext*) {}
const wchar_t* ProductKey(uint32_t) { return L""; }
int32_t DefaultLogFolder(wchar_t* buffer) { buffer[0] = 0; return 0; }
bool EnsureLogFileName(TraceContext*) { return false; }
