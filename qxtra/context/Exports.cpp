// The module's exports: the library entry routine that keeps the instance
// handle, the host's request entry TraceMainDispatcher, and WEP. Relies on
// the trace context functions (TraceContext.h) and the output sink's Flush.
#include <windows.h>
#include "interface/CommandTable.h"
#include "qxtra/context/TraceProcedure.h"
#include "qxtra/output/TraceOutput.h"

// The one module-wide value: written once at process attach, read by every
// context for its dialogs and strings.
HINSTANCE ModuleInstance = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) ModuleInstance = instance;
    return TRUE;
}

// Creates the block's context on its first request (never for a shutdown),
// traces and forwards the request, and always answers 0: the host reads the
// outcome from the block, and nothing may be thrown into the host.
extern "C" int32_t TraceMainDispatcher(RequestBlock* block) {
    if (!block) return 0;
    const bool shutdown = block->Command == QxCommand::ShutdownInterface;
    try {
        if (!block->TraceContextSlot && !shutdown)
            CreateTraceContext(ModuleInstance, block, &block->TraceContextSlot);
        if (TraceContext* context = block->TraceContextSlot) TraceRequest(context);
    } catch (...) {
        // A driver that throws on shutdown has still had the request: the
        // context ends as after any shutdown, so that its log is let go and
        // a block the host reuses starts afresh rather than going on with
        // the old binding and options.
        if (shutdown) DestroyTraceContext(block->TraceContextSlot);
    }
    try {
        // Control goes back to the host: what the request wrote must be in
        // the log now, even if the host never calls again.
        if (TraceContext* context = block->TraceContextSlot)
            if (context->Output) context->Output->Flush();
    } catch (...) {
    }
    return 0;
}

extern "C" void WEP() {}
