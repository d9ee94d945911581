// Placeholder until this subsystem is built; replaced by its real code.
#include <windows.h>
#include "qxtra/context/TraceContext.h"
HINSTANCE ModuleInstance = nullptr;
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ModuleInstance = instance;
    return TRUE;
}
extern "C" int32_t TraceMainDispatcher(RequestBlock*) { return 0; }
extern "C" void WEP() {}
