// Creation and destruction of the per-block trace context. Relies on the host
// runtime's heap (HostAlloc/HostFree), the options reader, the counter
// frequency of the platform and OpenTraceContext for the driver binding.
#include "qxtra/context/TraceProcedure.h"
#include "qxtra/config/TraceOptions.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/output/TraceOutput.h"

void CreateTraceContext(HINSTANCE instance, RequestBlock* block, TraceContext** slot) {
    auto* context = static_cast<TraceContext*>(HostAlloc(sizeof(TraceContext)));
    if (!context) {
        *slot = nullptr;
        return;
    }
    context->ModuleInstance = instance;
    context->Block = block;
    context->TitleGroups = QxTitleGroupDetail;
    context->ShowBindings = 1;
    context->FetchBuffers = 1;
    context->Timing = 1;
    context->ShowDBINames = 0;
    context->SumTiming = 1;
    context->LogFileName = nullptr;
    context->DriverModule = nullptr;
    context->DriverEntry = nullptr;
    context->Output = nullptr;
    context->CounterFrequency = 0;
    context->CumulativeMicros = 0;
    context->OutputEnabled = 1;
    context->ShowDialog = 1;
    context->OptionsSource = -1;
    context->LogDirectory = nullptr;
    context->MaxLogSizeKB = 0;
    context->LogFilesKept = QxDefaultLogFilesKept;
    context->SlowRequestMS = 0;
    context->TimeOfDay = 0;
    context->StampPending = 0;
    context->Stamp[0] = L'\0';

    ReadTraceOptions(context);

    // Without either timing switch the counter is never asked; the tick count
    // then times the calls even if the switches are turned on later.
    if (context->Timing || context->SumTiming) {
        LARGE_INTEGER frequency;
        if (QueryPerformanceFrequency(&frequency)) context->CounterFrequency = frequency.QuadPart;
    }

    // In the slot before the opening, so that the dialog and the banner find
    // the block's context already in place.
    *slot = context;
    if (OpenTraceContext(context) == 0) {
        DestroyTraceContext(context);
        *slot = nullptr;
    }
}

void DestroyTraceContext(TraceContext* context) {
    if (!context) return;
    if (context->Block) context->Block->TraceContextSlot = nullptr;
    if (context->LogFileName) HostFree(context->LogFileName);
    if (context->LogDirectory) HostFree(context->LogDirectory);
    // The sink closes its log file as it goes; the driver library stays loaded.
    if (context->Output) delete context->Output;
    HostFree(context);
}
