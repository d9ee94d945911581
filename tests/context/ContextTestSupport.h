// Shared pieces of the trace-context tests: the banner that the harness's
// fixed date and time produce, a dispatcher call for blocks other than the
// harness's own, and the host runtime's memory counters as one value.
#pragma once
#include <windows.h>
#include <cstdint>
#include <ostream>
#include <string>
#include <gtest/gtest.h>
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/support/TraceHarness.h"

// What a context writes first when it opens with output on (date 01/02/2025,
// time 10:20:30).
inline const std::wstring kBanner =
    L"\r\n/*---------------------------------------------------*/"
    L"\r\n/*                 01/02/2025  10:20                 */"
    L"\r\n/*---------------------------------------------------*/";

// TraceMainDispatcher of the loaded QXTRA.dll for any block.
inline int32_t Dispatch(RequestBlock* block, uint32_t command) {
    typedef int32_t (*Dispatcher)(RequestBlock*);
    static auto dispatch =
        reinterpret_cast<Dispatcher>(reinterpret_cast<void*>(GetProcAddress(TraceHarness::TraceModule(), "TraceMainDispatcher")));
    block->Command = command;
    return dispatch(block);
}

// "(%p): " for any block.
inline std::wstring PrefixOf(const RequestBlock* block) {
    wchar_t prefix[40];
    wsprintfW(prefix, L"(%p): ", static_cast<const void*>(block));
    return prefix;
}

// Outstanding heap and pool blocks of the host runtime.
struct MemoryCounts {
    int64_t Heap = QxshrHeapBlocks();
    int64_t Pool = QxshrPoolBlocks();
    bool operator==(const MemoryCounts& other) const { return Heap == other.Heap && Pool == other.Pool; }
};

inline std::ostream& operator<<(std::ostream& out, const MemoryCounts& counts) {
    return out << "heap " << counts.Heap << ", pool " << counts.Pool;
}

// The log after the banner; fails the test when the log does not begin with it.
inline std::wstring AfterBanner(const std::wstring& log) {
    if (log.compare(0, kBanner.size(), kBanner) != 0) {
        ADD_FAILURE() << "log does not begin with the banner: " << Narrow(log);
        return log;
    }
    return log.substr(kBanner.size());
}
