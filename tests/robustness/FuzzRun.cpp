// The fuzz run; see FuzzRun.h. Relies on the traced-connection harness for
// the setup of each round, on QXSHR's heap and pool counters, and on copies of
// the mock driver named for the interfaces whose password keywords differ.
#include "tests/robustness/FuzzRun.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "drivers/mock/MockDriver.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/robustness/FuzzHost.h"
#include "tests/robustness/LogCheck.h"
#include "tests/support/TraceHarness.h"

namespace {

// A round is one harness, one log and one set of connections.
constexpr uint64_t kRequestsPerRound = 400;
// Bounds both the list of findings and the run: the request loop and the round loop stop when it
// is reached.
constexpr size_t kMaxFindings = 5;

// Each name is an interface name from the DBMS texts between "QX" and ".dll", such as ORAMOCK in
// QXORAMOCK.dll. Every copy is a module with a handler of its own, so Run installs the driver in
// each.
const wchar_t* const kMockModules[] = {L"QXMOCK.dll",    L"QXODBMOCK.dll", L"QXJDBMOCK.dll",
                                       L"QXADOMOCK.dll", L"QXORAMOCK.dll", L"QXI10MOCK.dll",
                                       L"QXKRNMOCK.dll", L"QXMVTMOCK.dll"};

// Where the run is, for the report of a crash.
char g_where[200] = "before the first request";

// Runs in a process that may have a damaged heap, so the position is kept in a fixed buffer and no
// string is built here. Continuing the search leaves the crash to the usual handling after the
// report.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "fuzz: the process failed with exception 0x%08lX %s\n",
                 exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 0UL,
                 g_where);
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

typedef int32_t (*Dispatcher)(RequestBlock*);

Dispatcher TraceDispatcher() {
    // Looked up once and kept for all rounds, so the trace module has to stay loaded between them.
    static auto dispatch =
        reinterpret_cast<Dispatcher>(reinterpret_cast<void*>(GetProcAddress(TraceHarness::TraceModule(), "TraceMainDispatcher")));
    return dispatch;
}

// Byte ranges of the block that the trace may write.
struct Range {
    // Half-open: From is inside, To is not.
    size_t From, To;
};
constexpr Range kDbmsText{offsetof(RequestBlock, DbmsText), offsetof(RequestBlock, DbmsText) + 256};
// Covers everything from the context slot to the end of the block, so a field placed after the
// slot would go unchecked.
constexpr Range kContextSlot{offsetof(RequestBlock, TraceContextSlot), sizeof(RequestBlock)};
// Counts on the message text being the first member of the block.
constexpr Range kMessageText{0, 2048};
constexpr Range kReturnCode{offsetof(RequestBlock, ReturnCode), offsetof(RequestBlock, ReturnCode) + 4};
constexpr Range kDbErrorCode{offsetof(RequestBlock, DbErrorCode), offsetof(RequestBlock, DbErrorCode) + 4};

// The first byte offset where the blocks differ outside allowed, or -1.
long ChangedOutside(const RequestBlock& was, const RequestBlock& now, std::initializer_list<Range> allowed) {
    // The comparison is byte by byte, so pointers are compared as addresses. A change in a text or
    // record they point to is not noticed here.
    const auto* a = reinterpret_cast<const unsigned char*>(&was);
    const auto* b = reinterpret_cast<const unsigned char*>(&now);
    for (size_t i = 0; i < sizeof(RequestBlock); ++i) {
        if (a[i] == b[i]) continue;
        bool inside = false;
        for (const Range& range : allowed) inside = inside || (i >= range.From && i < range.To);
        if (!inside) return long(i);
    }
    return -1;
}

class FuzzRound {
public:
    // host_ keeps references to texts_ and passwords_, which must therefore be declared before it.
    // The generator belongs to the caller and carries on from round to round; the seed is kept
    // only for the messages.
    FuzzRound(std::mt19937_64& random, bool loneSurrogates, FuzzFigures& figures, uint64_t seed)
        : random_(random), texts_(random, loneSurrogates), passwords_(random), host_(random, texts_, passwords_),
          figures_(figures), seed_(seed) {}

    void Run(uint64_t requests);

private:
    // The mock takes a plain function and a pointer, and the pointer brings the round back.
    static void Driver(RequestBlock* block, void* user) { static_cast<FuzzRound*>(user)->OnDriver(block); }
    void OnDriver(RequestBlock* block);
    void Request(FuzzBlock& fuzz, uint32_t command);
    void Finding(const std::string& text) {
        // Takes the position from g_where, so that text has to be current before any check runs.
        // Findings beyond the limit are dropped.
        if (figures_.Findings.size() < kMaxFindings) figures_.Findings.push_back(std::string(g_where) + ": " + text);
    }
    void CheckLog(const TraceHarness& harness);

    std::mt19937_64& random_;
    FuzzTexts texts_;
    PlantedPasswords passwords_;
    FuzzHost host_;
    FuzzFigures& figures_;
    uint64_t seed_;
    std::vector<std::unique_ptr<FuzzBlock>> blocks_;
    // The request under way.
    FuzzBlock* current_ = nullptr;
    // Two snapshots separate the writers: before_ against the block at the driver call shows what
    // the trace did first, afterDriver_ against the final block what it did afterwards.
    RequestBlock before_{};
    RequestBlock afterDriver_{};
    int driverCalls_ = 0;
};

void FuzzRound::OnDriver(RequestBlock* block) {
    ++driverCalls_;
    // current_ is set only while the dispatcher runs. A call for another block is reported and
    // gets no answer, but it has already been counted.
    if (!current_ || block != current_->Block) {
        Finding("the driver was called with another block");
        return;
    }
    // Before the call the trace may only have opened its context.
    const long changed = ChangedOutside(before_, *block, {kDbmsText, kContextSlot});
    if (changed >= 0) Finding("the trace changed block byte " + std::to_string(changed) + " before the driver call");
    // The answer goes in after the check above, which would otherwise blame the trace for it, and
    // before the snapshot below, which must contain it.
    FuzzHost::ApplyAnswer(*current_, *block);
    afterDriver_ = *block;
}

void FuzzRound::Request(FuzzBlock& fuzz, uint32_t command) {
    RequestBlock& block = *fuzz.Block;
    // Read before the call, since the dispatcher may open or close the context. A block without
    // one gets a fresh DBMS text and DBParm before Fill, which relies on both.
    const bool hadContext = block.TraceContextSlot != nullptr;
    if (!hadContext) host_.NewConnection(fuzz);
    host_.Fill(fuzz, command);
    // Written before the dispatcher runs, so that a crash inside it is reported with this request.
    // The number counts from 0.
    std::snprintf(g_where, sizeof g_where, "(seed %llu, request %llu, command %lu)",
                  static_cast<unsigned long long>(seed_), static_cast<unsigned long long>(figures_.Requests),
                  static_cast<unsigned long>(command));
    current_ = &fuzz;
    before_ = block;
    driverCalls_ = 0;
    const int32_t result = TraceDispatcher()(&block);
    current_ = nullptr;
    ++figures_.Requests;

    const bool hasContext = block.TraceContextSlot != nullptr;
    if (result != 0) Finding("the dispatcher answered " + std::to_string(result));
    if (!hadContext && hasContext) ++figures_.Connections;
    if (!hadContext && !hasContext && command != 219) ++figures_.BindingFailures;
    // One call is due if a context existed before or after. A shutdown of an open connection had
    // one and so expects 1; a failed binding, or a shutdown on a block never opened, has neither
    // and expects 0.
    const int expectedCalls = (hadContext || hasContext) ? 1 : 0;
    if (driverCalls_ != expectedCalls)
        Finding("the driver was called " + std::to_string(driverCalls_) + " times, expected " + std::to_string(expectedCalls));
    if (command == 219 && hasContext) Finding("the context outlived its shutdown");
    long changed;
    // After a driver call only the context slot may still change, so the driver's code and message
    // must reach the host untouched. Without a driver the trace has to answer by itself and may
    // write the message and both codes.
    if (driverCalls_)
        changed = ChangedOutside(afterDriver_, block, {kContextSlot});
    else
        changed = ChangedOutside(before_, block, {kDbmsText, kContextSlot, kMessageText, kReturnCode, kDbErrorCode});
    if (changed >= 0) Finding("the trace changed block byte " + std::to_string(changed) + " after the driver call");
}

void FuzzRound::CheckLog(const TraceHarness& harness) {
    LogCheckInput input;
    input.Bytes = ReadFileBytes(harness.LogPath());
    // Run closes the connections first, so the log includes their shutdown output.
    input.PairedSurrogatesOnly = !texts_.LoneSurrogates();
    for (const auto& fuzz : blocks_) {
        wchar_t prefix[40];
        // Blocks are told apart in the log by their address, so the prefix is built from the same
        // pointer the dispatcher received.
        wsprintfW(prefix, L"(%p): ", static_cast<void*>(fuzz->Block));
        input.Prefixes.push_back(prefix);
    }
    figures_.LogBytes += input.Bytes.size();
    // The leading colons select the free function; the member of the same name would hide it.
    const std::string problem = ::CheckLog(input);
    if (!problem.empty()) Finding("log unreadable: " + problem);
    const std::wstring text = LogUnits(input.Bytes);
    const size_t leak = FindPasswordCharacter(text);
    if (leak != std::wstring::npos) Finding("password in the clear: " + Excerpt(text, leak));
    // Searches for each planted password as a whole and stops at the first hit, since one is
    // enough to fail the run.
    for (const std::wstring& password : passwords_.Planted()) {
        const size_t at = text.find(password);
        if (at != std::wstring::npos) {
            Finding("whole password in the clear: " + Excerpt(text, at));
            break;
        }
    }
    figures_.Passwords += passwords_.Planted().size();
}

void FuzzRound::Run(uint64_t requests) {
    TraceHarness harness;
    // Every switch, in values a user may store: 0, 1 or any other number.
    const wchar_t* const switches[] = {L"ShowBindings", L"FetchBuffers", L"Timing", L"ShowDBINames", L"SumTiming", L"ShowDialog"};
    // 1 stands twice and so comes up half the time. The last value has only its top bit set, which
    // shows up code that takes the number as signed or tests for 1.
    const DWORD values[] = {0, 1, 1, 0x80000000u};
    for (const wchar_t* name : switches) harness.SetOption(name, values[Pick(random_, 0, 3)]);

    const size_t count = Pick(random_, 1, 4);
    std::vector<std::unique_ptr<RequestBlock>> owned;
    for (size_t i = 0; i < count; ++i) {
        auto fuzz = std::make_unique<FuzzBlock>();
        // The first block belongs to the harness. The others are created here with a memory pool
        // each, which is destroyed at the end of the round.
        if (i == 0) {
            fuzz->Block = &harness.Block();
        } else {
            owned.emplace_back(new RequestBlock{});
            fuzz->Block = owned.back().get();
            fuzz->Block->MemoryPool = QxshrPoolCreate();
            // The parent is always the first block, which is why the closing loop runs from the
            // last index down to 0.
            if (Chance(random_, 60)) fuzz->Block->ParentBlock = &harness.Block();
        }
        blocks_.push_back(std::move(fuzz));
    }

    std::vector<HMODULE> mocks;
    for (const wchar_t* name : kMockModules) {
        HMODULE module = LoadLibraryW(name);
        auto install = module ? reinterpret_cast<void (*)(MockHandler, void*)>(reinterpret_cast<void*>(GetProcAddress(module, "MockInstall"))) : nullptr;
        // A missing copy is recorded as a finding instead of ending the round, so the remaining
        // drivers are still exercised.
        if (!install) {
            Finding("no mock driver " + Narrow(name));
            continue;
        }
        install(&FuzzRound::Driver, this);
        mocks.push_back(module);
    }

    // Taken after the blocks and pools exist, so the later comparison covers only what the
    // requests left behind.
    const int64_t heap = QxshrHeapBlocks(), pool = QxshrPoolBlocks();
    for (uint64_t i = 0; i < requests && figures_.Findings.size() < kMaxFindings; ++i) {
        // A user changing a switch while the session runs: it takes effect
        // when output is switched on again.
        if (Chance(random_, 2)) harness.SetOption(switches[Pick(random_, 0, 5)], values[Pick(random_, 0, 3)]);
        Request(*blocks_[Pick(random_, 0, blocks_.size() - 1)], host_.Command());
    }
    // Children first, as a host closes its secondary connections before the parent.
    for (size_t i = blocks_.size(); i-- > 0;)
        if (blocks_[i]->Block->TraceContextSlot) Request(*blocks_[i], 219);
    // Valid only once every context is closed, as an open one would still hold memory.
    if (QxshrHeapBlocks() != heap || QxshrPoolBlocks() != pool)
        Finding("heap blocks " + std::to_string(QxshrHeapBlocks() - heap) + ", pool blocks " +
                std::to_string(QxshrPoolBlocks() - pool) + " left after the round");
    // The log covers the whole round, so its findings name the round's last position and not a
    // single request.
    std::snprintf(g_where, sizeof g_where, "(seed %llu, log of the round ending at request %llu)",
                  static_cast<unsigned long long>(seed_), static_cast<unsigned long long>(figures_.Requests));
    CheckLog(harness);

    // The handler points to this round, which is about to be destroyed, so it is removed from
    // every module that received it.
    for (HMODULE module : mocks)
        reinterpret_cast<void (*)(MockHandler, void*)>(reinterpret_cast<void*>(GetProcAddress(module, "MockInstall")))(nullptr, nullptr);
    for (auto& block : owned) QxshrPoolDestroy(block->MemoryPool);
    ++figures_.Rounds;
}

}  // namespace

FuzzFigures RunFuzz(uint64_t seed, uint64_t requests) {
    // Installed before the first round so that a crash anywhere in the run prints its position.
    SetUnhandledExceptionFilter(&ReportCrash);
    FuzzFigures figures;
    std::mt19937_64 random(seed);
    while (figures.Requests < requests && figures.Findings.size() < kMaxFindings) {
        // Closing requests count too, so a round may add up to four more than it was given. If
        // 1000 are asked for and the first round ends with 2 closings, 402 are counted and 598 are
        // left. The loop condition keeps the subtraction from going below zero.
        const uint64_t left = requests - figures.Requests;
        // About 30 percent of rounds may use unpaired surrogates. In the others CheckLog also
        // demands that surrogates in the log are paired.
        FuzzRound round(random, Chance(random, 30), figures, seed);
        round.Run(left < kRequestsPerRound ? left : kRequestsPerRound);
    }
    return figures;
}
