// The module's per-request-block state: options, output sink, driver binding
// and timing. One context per block, created on the block's first request
// and destroyed after its shutdown request.
#pragma once
#include <windows.h>
#include <cstdint>
#include "qxtra/context/RequestBlock.h"
#include "qxtra/host/HostApi.h"

class CQX_DBTraceOutputSource;

struct TraceContext {
    HINSTANCE ModuleInstance;
    RequestBlock* Block;
    uint32_t TitleGroups;           // bit 2: group-2 titles and column type details
    uint32_t ShowBindings;
    uint32_t FetchBuffers;
    uint32_t Timing;
    uint32_t ShowDBINames;
    uint32_t SumTiming;
    wchar_t* LogFileName;           // owned, 260 characters, or null
    HMODULE DriverModule;
    ::DriverEntry DriverEntry;  // the driver's request entry
    CQX_DBTraceOutputSource* Output; // owned sink, or null
    int64_t CounterFrequency;       // 0: time driver calls with the tick count
    int64_t CumulativeMicros;
    uint32_t OutputEnabled;
    uint32_t ShowDialog;
    int32_t OptionsSource;          // -1 undecided, 1 profile, 0 registry
    wchar_t* LogDirectory;          // owned, 260 characters, or null
};

// Title group whose titles and column details every context shows.
constexpr uint32_t QxTitleGroupDetail = 2;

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
