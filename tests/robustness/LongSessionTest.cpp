// One long session in one process: many connections of many requests each,
// a few open at a time and sharing one log, through the real QXTRA.dll and the
// mock driver. When every connection has shut down, the host runtime's heap
// and pool counts and the process's handle count are where they started,
// and the process's memory, sampled after every group of connections, shows
// no growth once warmed up. QX_SESSION_CONNECTIONS and QX_SESSION_REQUESTS
// set the size; the default is the full 1,000 x 1,000, about 12 µs a request
// with the lock-free log. The run prints its figures.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "drivers/mock/MockDriver.h"
#include "interface/HostRecords.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/robustness/LogCheck.h"
#include "tests/support/TraceHarness.h"

namespace {

constexpr size_t kOpenAtOnce = 10;
// Memory samples before this share of the groups are warm-up.
constexpr size_t kWarmUpPercent = 20;
// Growth of private bytes between the first and the last samples after
// warm-up (medians of a quarter each) above which memory is not flat.
constexpr int64_t kFlatBytes = 512 << 10;

uint64_t Setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// Handles of this process. GetProcessHandleCount answers 0 under Wine, so
// every handle value of this process's own table is asked about then
// (GetHandleInformation fails for a value that names nothing). The system's
// handle table is not read for this: the Wine server walks every process's
// table for it and has been seen to crash while other processes came and
// went, which ended every program of the prefix at once.
DWORD HandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count) return count;
    // Handle values are multiples of 4 and each new handle takes the lowest
    // free value, so 4,096 handles, far more than this test holds, and a
    // leak of one a connection, stay below the bound.
    const uintptr_t kHighestValue = 4 << 12;
    for (uintptr_t value = 4; value <= kHighestValue; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// Committed private memory of this process (what Windows calls private
// bytes), summed over its regions: the platform's own counter is 0 under Wine.
int64_t PrivateBytes() {
    int64_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += int64_t(region.RegionSize);
        if (region.RegionSize == 0) break;
    }
    return total;
}

struct ProcessFigures {
    int64_t Heap = QxshrHeapBlocks();
    int64_t Pool = QxshrPoolBlocks();
    DWORD Handles = 0;
    int64_t Private = PrivateBytes();
    int64_t WorkingSet = 0;
    // The handle count, asked of every handle value under Wine, only where
    // it is compared: at the start and at the end.
    explicit ProcessFigures(bool withHandles = false) {
        if (withHandles) Handles = HandleCount();
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) WorkingSet = int64_t(memory.WorkingSetSize);
    }
};

// The records of a small result: three described columns and their values.
struct ResultRecords {
    int32_t id = 0;
    double price = 0;
    std::wstring name;
    int32_t present = 0;
    ColumnDescriptor columns[3]{};
    HostListNode nodes[3]{};
    HostList list{};
    InputParameter input{};

    ResultRecords() {
        const wchar_t* names[] = {L"ID", L"PRICE", L"NAME"};
        const int32_t types[] = {QxLong, QxFloat, QxVChar};
        void* values[] = {&id, &price, nullptr};
        for (int i = 0; i < 3; ++i) {
            columns[i].Name = names[i];
            columns[i].TypeCode = types[i];
            columns[i].Length = 8;
            columns[i].ValueBuffer = values[i];
            columns[i].Indicator = &present;
            nodes[i].Element = &columns[i];
            nodes[i].Next = i < 2 ? &nodes[i + 1] : nullptr;
        }
        list.Head = &nodes[0];
        list.Tail = &nodes[2];
        list.Count = 3;
        input.TypeCode = QxVChar;
        input.Value = L"ann";
        input.Length = 3;
        lstrcpyW(input.Id, L":name");
    }
    void Row(int32_t row) {
        id = row;
        price = row * 1.25;
        name = L"name " + std::to_wstring(row);
        columns[2].ValueBuffer = const_cast<wchar_t*>(name.c_str());
    }
};

// One connection of the session and the requests it has still to send.
struct Connection {
    std::unique_ptr<RequestBlock> Block{new RequestBlock{}};
    ResultRecords Records;
    HostListNode InputNode{};
    HostList Inputs{};
    uint64_t Sent = 0;
    uint64_t Step = 0;

    Connection() {
        Block->MemoryPool = QxshrPoolCreate();
        lstrcpyW(Block->DbmsText, L"TRACE MOCK");
        Block->UserId = L"ann";
        Block->DatabaseName = L"sales";
        Block->DbParmText = L"ConnectString='DSN=sales;UID=ann;PWD=s3cret',DisableBind=0";
        InputNode.Element = &Records.input;
        Inputs.Head = Inputs.Tail = &InputNode;
        Inputs.Count = 1;
    }
    ~Connection() { QxshrPoolDestroy(Block->MemoryPool); }

    // The next command of a host's usual round: prepare, describe, count the
    // columns, fetch five rows and the end, affected rows, commit; now and
    // then a bound statement, a failing one and a DBParm change. The first
    // request connects; the last two disconnect and shut down.
    uint32_t Next(uint64_t requests) {
        RequestBlock& b = *Block;
        const uint64_t n = Sent++;
        if (n == 0) return 3;
        if (n + 2 == requests) return 4;
        if (n + 1 >= requests) return 219;
        static const uint32_t kRound[] = {21, 22, 53, 23, 23, 23, 23, 23, 23, 38, 1};
        const uint64_t step = Step++;
        if (step % 97 == 96) {
            b.DbParmText = step % 2 ? L"DisableBind=1,PWD=n3w" : L"ConnectString='DSN=sales;PWD=s3cret'";
            return 170;
        }
        if (step % 89 == 88) {
            b.SqlText = L"SELECT * FROM EMP WHERE NAME = :name";
            b.RequestRecord = &Inputs;
            return 224;
        }
        const uint32_t command = kRound[step % (sizeof kRound / sizeof kRound[0])];
        b.SqlText = L"SELECT ID, PRICE, NAME FROM EMP WHERE ID > 0";
        b.RequestRecord = nullptr;
        b.ResultSet = &Records.list;
        return command;
    }
};

typedef int32_t (*Dispatcher)(RequestBlock*);

TEST(LongSession, ManyConnectionsLeaveNoHeapPoolHandleOrMemoryGrowth) {
    const uint64_t connections = Setting("QX_SESSION_CONNECTIONS", 1000);
    const uint64_t requests = std::max<uint64_t>(Setting("QX_SESSION_REQUESTS", 1000), 3);
    std::printf("session: %llu connections x %llu requests, %zu open at once\n",
                static_cast<unsigned long long>(connections), static_cast<unsigned long long>(requests), kOpenAtOnce);
    std::fflush(stdout);

    TraceHarness harness;
    harness.SetOption(L"ShowDBINames", 1);
    const auto dispatch = reinterpret_cast<Dispatcher>(reinterpret_cast<void*>(GetProcAddress(TraceHarness::TraceModule(), "TraceMainDispatcher")));
    // The driver's answers; installed in the mock driver directly, since the
    // harness's own handler keeps a record of every request, which would
    // grow with the session.
    HMODULE mock = GetModuleHandleW(L"QXMOCK.dll");
    ASSERT_NE(nullptr, mock);
    const auto install = reinterpret_cast<void (*)(MockHandler, void*)>(reinterpret_cast<void*>(GetProcAddress(mock, "MockInstall")));
    ASSERT_NE(nullptr, install);
    install([](RequestBlock* block, void*) {
        RequestBlock& b = *block;
        b.ReturnCode = 0;
        b.DbErrorCode = 0;
        b.MessageText[0] = L'\0';
        switch (b.Command) {
        case 53: b.ResultValue = 3; break;
        case 38: b.ResultValue = 5; break;
        case 23: {
            // Every connection's rows: five, then the end.
            auto* records = reinterpret_cast<ResultRecords*>(reinterpret_cast<char*>(b.ResultSet) - offsetof(ResultRecords, list));
            if (records->id >= 5) {
                b.ReturnCode = 1;
                records->Row(0);
            } else {
                records->Row(records->id + 1);
            }
            break;
        }
        case 224:
            b.ReturnCode = -1;
            b.DbErrorCode = 942;
            lstrcpyW(b.MessageText, L"table or view does not exist");
            break;
        default: break;
        }
    }, nullptr);

    ProcessFigures start;
    std::vector<ProcessFigures> samples;
    uint64_t sent = 0, opened = 0;
    const auto began = std::chrono::steady_clock::now();
    std::string logProblem;
    while (opened < connections) {
        std::vector<std::unique_ptr<Connection>> group;
        for (size_t i = 0; i < kOpenAtOnce && opened < connections; ++i, ++opened) group.emplace_back(new Connection);
        // Round robin over the open connections until each has sent all.
        for (uint64_t r = 0; r < requests; ++r) {
            for (auto& c : group) {
                c->Block->Command = c->Next(requests);
                EXPECT_EQ(0, dispatch(c->Block.get()));
                ++sent;
            }
        }
        for (auto& c : group) EXPECT_EQ(nullptr, c->Block->TraceContextSlot);
        // The first group warms up what the process keeps for its life
        // (the driver library, the platform's caches): the counts start after
        // it. Samples are taken before the test reads any log, so that they
        // show the trace's memory, not the test's.
        if (samples.empty()) start = ProcessFigures(true);
        samples.push_back(ProcessFigures());
        if (samples.size() == 1 || opened == connections) {
            LogCheckInput input;
            input.Bytes = ReadFileBytes(harness.LogPath());
            for (auto& c : group) {
                wchar_t prefix[40];
                wsprintfW(prefix, L"(%p): ", static_cast<void*>(c->Block.get()));
                input.Prefixes.push_back(prefix);
            }
            if (logProblem.empty()) logProblem = CheckLog(input);
        }
        DeleteFileW(harness.LogPath().c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const ProcessFigures end(true);
    install(nullptr, nullptr);

    std::printf("session: %llu requests in %.1f s, %.1f us a request\n", static_cast<unsigned long long>(sent),
                seconds, sent ? seconds * 1e6 / double(sent) : 0.0);
    std::printf("session: heap blocks %lld -> %lld, pool blocks %lld -> %lld, handles %lu -> %lu\n",
                static_cast<long long>(start.Heap), static_cast<long long>(end.Heap),
                static_cast<long long>(start.Pool), static_cast<long long>(end.Pool),
                static_cast<unsigned long>(start.Handles), static_cast<unsigned long>(end.Handles));
    std::printf("session: private KiB / working set KiB after each group of %zu:", kOpenAtOnce);
    for (size_t i = 0; i < samples.size(); i += std::max<size_t>(1, samples.size() / 20))
        std::printf(" %lld/%lld", static_cast<long long>(samples[i].Private >> 10),
                    static_cast<long long>(samples[i].WorkingSet >> 10));
    std::printf("\n");

    EXPECT_EQ("", logProblem);
    EXPECT_EQ(start.Heap, end.Heap);
    EXPECT_EQ(start.Pool, end.Pool);
    EXPECT_NE(0u, start.Handles) << "no handle count from the platform";
    EXPECT_EQ(start.Handles, end.Handles);

    // Flat memory: after warm-up, the median of the last quarter of the
    // samples is not above that of the first quarter by more than kFlatBytes.
    const size_t from = samples.size() * kWarmUpPercent / 100 + 1;
    if (samples.size() >= from + 4) {
        auto median = [&](size_t first, size_t count) {
            std::vector<int64_t> values;
            for (size_t i = first; i < first + count; ++i) values.push_back(samples[i].Private);
            std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
            return values[values.size() / 2];
        };
        const size_t quarter = (samples.size() - from) / 4;
        const int64_t early = median(from, quarter), late = median(samples.size() - quarter, quarter);
        std::printf("session: private bytes after warm-up %lld KiB, at the end %lld KiB\n",
                    static_cast<long long>(early >> 10), static_cast<long long>(late >> 10));
        EXPECT_LE(late - early, kFlatBytes) << "private bytes grew from " << early << " to " << late;
    }
}

}  // namespace
