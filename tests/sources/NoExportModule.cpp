// A runtime-host module without the hosted configuration function: tests copy
// it as "qxrth.dll" into a runtime folder to show that a host whose module
// lacks the function leaves the trace options as they are.
#include <windows.h>

extern "C" __declspec(dllexport) int QxrthVersion() { return 1; }
