// The module's per-request-block state: options, output sink, driver binding
// and timing. One context per block, created on the block's first request
// and destroyed after its shutdown request. Plain data, so that the writers
// and the option sources can take a context without depending on the code
// that drives a request.
#pragma once
#include <windows.h>
#include <cstdint>
#include "interface/RequestBlock.h"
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
    // Production mode, all off in a new context.
    uint32_t MaxLogSizeKB;          // 0: the log never rolls; else at least 64
    uint32_t LogFilesKept;          // rolled files kept, 0..1000
    uint32_t SlowRequestMS;         // 0: every request is written
    uint32_t TimeOfDay;             // switch: the UTC time on each request's first line
    // The stamp that the request's first prefixed line takes while
    // StampPending is set (TraceWrite inserts it and clears the flag).
    mutable uint32_t StampPending;
    wchar_t Stamp[32];
};

// Rolled files a bounded log keeps when no count is configured.
constexpr uint32_t QxDefaultLogFilesKept = 5;

// Title group whose titles and column details every context shows.
constexpr uint32_t QxTitleGroupDetail = 2;
