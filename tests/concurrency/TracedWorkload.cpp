// Traced connections on one shared log and the check of what they leave.
// The reference connection runs alone, so its log is what one connection
// writes; every connection of the shared run must show the same lines (its
// own prefix and statement numbers in place of the reference's), once its
// fresh timing lines are put back onto the lines they belong to. Timing
// figures are masked for that comparison and checked on their own: each
// connection's running total never falls.
#include "tests/concurrency/TracedWorkload.h"

#include <windows.h>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <thread>
#include <vector>
#include "drivers/mock/MockDriver.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "qxtra/output/SharedLogEnd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogSet.h"
#include "tests/support/RemovalHook.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr uintptr_t kBlockBase = 0x10000000000ull;
enum : uint32_t { Commit = 1, Prepare = 21, FetchNext = 23, Shutdown = 219 };

typedef int32_t (*Dispatcher)(RequestBlock*);

wchar_t g_crashText[64] = L"";

void AnswerLikeADriver(RequestBlock* block, void*) {
    block->ReturnCode = block->Command == FetchNext ? 1 : 0;
    block->DbErrorCode = 0;
    block->MessageText[0] = L'\0';
    // A driver that brings its host down in the middle of a request: nothing
    // of the process runs any more, no destructor, no flush.
    if (g_crashText[0] && block->Command == Prepare && block->SqlText &&
        wcscmp(static_cast<const wchar_t*>(block->SqlText), g_crashText) == 0)
        TerminateProcess(GetCurrentProcess(), 7);
}

void RunConnection(Dispatcher dispatch, int writer, int thread, int requests, bool* ok) {
    void* at = reinterpret_cast<void*>(WriterBlockAddress(writer, thread));
    auto* block = static_cast<RequestBlock*>(VirtualAlloc(at, sizeof(RequestBlock), MEM_RESERVE | MEM_COMMIT,
                                                          PAGE_READWRITE));
    if (block != at) {
        *ok = false;
        return;
    }
    std::memset(block, 0, sizeof *block);
    lstrcpynW(block->DbmsText, L"TRACE MOCK", 128);
    block->MemoryPool = QxshrPoolCreate();
    wchar_t sql[64];
    const uint32_t round[] = {Prepare, Commit, FetchNext};
    for (int i = 0; i < requests; ++i) {
        block->Command = round[i % 3];
        swprintf(sql, 64, L"SELECT %d.%d.%d", writer, thread, i);
        block->SqlText = block->Command == Prepare ? sql : nullptr;
        dispatch(block);
    }
    block->Command = Shutdown;
    dispatch(block);
    QxshrPoolDestroy(block->MemoryPool);
    VirtualFree(block, 0, MEM_RELEASE);
}

// " (a.bbb MS / c.ddd MS)" at text[at]: its length, and the total in
// microseconds; 0 when there is none.
size_t TimingAt(const std::wstring& text, size_t at, long long* total) {
    const wchar_t* p = text.c_str() + at;
    unsigned long a, b, c, d;
    int used = 0;
    if (swscanf(p, L" (%lu.%3lu MS / %lu.%3lu MS)%n", &a, &b, &c, &d, &used) != 4 || used == 0) return 0;
    if (p[used - 1] != L')') return 0;
    *total = (long long)c * 1000 + d;
    return size_t(used);
}

// The text with every timing replaced by " (T)"; the totals in order.
std::wstring MaskTimings(const std::wstring& text, std::vector<long long>* totals) {
    std::wstring masked;
    for (size_t at = 0; at < text.size();) {
        long long total = 0;
        size_t n = text[at] == L' ' ? TimingAt(text, at, &total) : 0;
        if (n) {
            masked += L" (T)";
            if (totals) totals->push_back(total);
            at += n;
        } else {
            masked += text[at++];
        }
    }
    return masked;
}

bool IsBannerLine(const std::wstring& line) {
    return line == L"/*---------------------------------------------------*/" ||
           (line.size() == 55 && line.compare(0, 2, L"/*") == 0 && line.compare(53, 2, L"*/") == 0);
}

// The address in a line's "(%p): " prefix; false when it has none.
bool PrefixAddress(const std::wstring& line, uintptr_t* address) {
    if (line.size() < 20 || line[0] != L'(' || line.compare(17, 3, L"): ") != 0) return false;
    uintptr_t value = 0;
    for (int i = 1; i <= 16; ++i) {
        wchar_t c = line[i];
        int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
        if (digit < 0) return false;
        value = value * 16 + uintptr_t(digit);
    }
    *address = value;
    return true;
}

// A connection's lines: "B" for a banner line, "P" and the masked text
// after the prefix for its own lines.
struct Connection {
    std::vector<std::wstring> Lines;
    std::vector<long long> Totals;
};

std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(L"\r\n", at);
        if (end == std::wstring::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string Describe(int writer, int thread) {
    return "connection " + std::to_string(writer) + "." + std::to_string(thread);
}

std::wstring ExeFolderFile(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.rfind(L'\\') + 1) + name;
}

bool Launch(const std::wstring& program, const std::wstring& arguments, PROCESS_INFORMATION* info) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    return StartChildProcess(program, L"\"" + program + L"\" " + arguments, false, nullptr, &startup, info);
}

// Waits for the process and gives its exit code (99 when it did not end in
// an hour, the bound of the longest run of scripts/stress.sh).
DWORD Finish(PROCESS_INFORMATION& info) { return FinishChildProcess(info, 3600000); }

// A start event's name that no other run has: Wine gives a new process the
// id of one that ended a moment ago, so the process id alone could name the
// event of an earlier run whose writers still wait on it.
std::wstring StartEventName() {
    static LONG runs = 0;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return L"QxSharedLogStart-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(now.QuadPart) + L"-" + std::to_wstring(InterlockedIncrement(&runs));
}

}  // namespace

uintptr_t WriterBlockAddress(int writer, int thread) {
    return kBlockBase + (uintptr_t(writer) << 24) + (uintptr_t(thread) << 16);
}

int RunTracedWriter(const std::wstring& log, int writer, int threads, int requests, const std::wstring& startEvent,
                    int crashAt, int boundKB, int kept, bool timeOfDay) {
    std::wstring profile = log + L"." + std::to_wstring(writer) + L".ini";
    std::wstring folder = log.substr(0, log.rfind(L'\\'));
    const std::wstring bound = std::to_wstring(boundKB), keep = std::to_wstring(kept);
    const wchar_t* options[][2] = {{L"LogFileName", log.c_str()}, {L"ShowDialog", L"0"}, {L"ShowDBINames", L"1"},
                                   {L"Timing", L"1"},            {L"SumTiming", L"1"}, {L"MaxLogSizeKB", bound.c_str()},
                                   {L"LogFilesKept", keep.c_str()}, {L"TimeOfDay", timeOfDay ? L"1" : L"0"}};
    for (auto& option : options) WritePrivateProfileStringW(L"DBTrace", option[0], option[1], profile.c_str());
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, profile.c_str());
    QxshrSettings settings{};
    settings.ProfilePath = profile.c_str();
    settings.InitPath = folder.c_str();
    settings.DialogsSuppressed = 1;
    QxshrConfigure(&settings);

    HMODULE trace = LoadLibraryW(ExeFolderFile(L"QXTRA.dll").c_str());
    HMODULE mock = LoadLibraryW(ExeFolderFile(L"QXMOCK.dll").c_str());
    if (!trace || !mock) return 3;
    auto dispatch = reinterpret_cast<Dispatcher>(reinterpret_cast<void*>(GetProcAddress(trace, "TraceMainDispatcher")));
    typedef void (*InstallProc)(MockHandler, void*);
    auto install = reinterpret_cast<InstallProc>(reinterpret_cast<void*>(GetProcAddress(mock, "MockInstall")));
    if (!dispatch || !install) return 3;
    install(&AnswerLikeADriver, nullptr);
    MoveAsideRemovals removals(trace, folder + L"\\removed");
    if (!removals.Installed()) return 3;
    if (crashAt >= 0) swprintf(g_crashText, 64, L"SELECT %d.0.%d", writer, crashAt);

    if (!startEvent.empty()) {
        // The parent signals at once once every writer is started; a parent
        // that is gone ends this process with its job.
        HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, startEvent.c_str());
        if (!start || WaitForSingleObject(start, 60000) != WAIT_OBJECT_0) return 4;
        CloseHandle(start);
    }
    std::vector<std::thread> running;
    std::vector<char> ok(size_t(threads), 1);
    for (int t = 0; t < threads; ++t)
        running.emplace_back([=, &ok] {
            bool fine = true;
            RunConnection(dispatch, writer, t, requests, &fine);
            ok[size_t(t)] = fine;
        });
    for (std::thread& thread : running) thread.join();
    DeleteFileW(profile.c_str());
    for (char fine : ok)
        if (!fine) return 5;
    return 0;
}

SharedLogReport CheckSharedLog(const std::wstring& log, const std::wstring& reference, int processes, int threads) {
    SharedLogReport report;
    auto fail = [&](const std::string& what) {
        report.Whole = false;
        report.Findings = what;
        return report;
    };
    if (reference.empty() || reference[0] != 0xFEFF) return fail("the reference log is missing or has no mark");
    if (log.empty() || log[0] != 0xFEFF) return fail("the log does not begin with a byte-order mark");
    size_t nul = 0, marks = 0;
    for (wchar_t c : log) {
        nul += c == 0;
        marks += c == 0xFEFF;
    }
    if (nul) return fail(std::to_string(nul) + " NUL characters in the log");
    if (marks != 1) return fail(std::to_string(marks) + " byte-order marks in the log");

    // The reference connection's lines.
    Connection expected;
    const std::wstring referencePrefix = [] {
        wchar_t prefix[32];
        swprintf(prefix, 32, L"(%016llX): ", (unsigned long long)WriterBlockAddress(0, 0));
        return std::wstring(prefix);
    }();
    std::vector<std::wstring> lines = SplitLines(reference.substr(1));
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::wstring& line = lines[i];
        if (i == 0 && line.empty()) continue;
        if (IsBannerLine(line))
            expected.Lines.push_back(L"B");
        else if (line.compare(0, referencePrefix.size(), referencePrefix) == 0)
            expected.Lines.push_back(L"P" + MaskTimings(line.substr(referencePrefix.size()), nullptr));
        else
            return fail("the reference log holds a line without prefix: " + Narrow(line));
    }

    // The shared log's lines, sorted to their connections.
    std::map<uintptr_t, Connection> connections;
    std::map<uintptr_t, std::pair<int, int>> owners;
    for (int w = 1; w <= processes; ++w)
        for (int t = 0; t < threads; ++t) owners[WriterBlockAddress(w, t)] = {w, t};
    size_t banners = 0;
    lines = SplitLines(log.substr(1));
    report.Lines = (long long)lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::wstring& line = lines[i];
        if (i == 0 && line.empty()) continue;
        if (IsBannerLine(line)) {
            ++banners;
            continue;
        }
        uintptr_t address = 0;
        if (!PrefixAddress(line, &address) || !owners.count(address))
            return fail("line " + std::to_string(i) + " begins with no prefix of a connection: " +
                        Narrow(line.substr(0, 80)));
        Connection& c = connections[address];
        std::wstring text = MaskTimings(line.substr(20), &c.Totals);
        if (text == L" (T)") {
            // A timing text that went on a fresh line belongs to the
            // connection's line before it.
            if (c.Lines.empty()) return fail("a fresh timing line opens a connection at line " + std::to_string(i));
            c.Lines.back() += text;
            ++report.FreshLines;
            continue;
        }
        if (c.Lines.empty()) {
            // The banner goes out in one piece with its connection's first line.
            for (size_t b = 0; b < 3 && banners; ++b, --banners) c.Lines.push_back(L"B");
        }
        c.Lines.push_back(L"P" + text);
    }
    if (banners) return fail(std::to_string(banners) + " banner lines belong to no connection");

    for (const auto& owner : owners) {
        const std::string who = Describe(owner.second.first, owner.second.second);
        auto found = connections.find(owner.first);
        if (found == connections.end()) return fail(who + " wrote nothing");
        const Connection& c = found->second;
        wchar_t from[32], to[32];
        swprintf(from, 32, L"SELECT 0.0.");
        swprintf(to, 32, L"SELECT %d.%d.", owner.second.first, owner.second.second);
        for (size_t i = 0; i < expected.Lines.size() || i < c.Lines.size(); ++i) {
            if (i >= c.Lines.size()) return fail(who + " lost its lines from line " + std::to_string(i));
            if (i >= expected.Lines.size()) return fail(who + " has more lines than it wrote");
            std::wstring want = expected.Lines[i];
            size_t at = want.find(from);
            if (at != std::wstring::npos) want.replace(at, wcslen(from), to);
            if (c.Lines[i] != want)
                return fail(who + " line " + std::to_string(i) + " reads \"" + Narrow(c.Lines[i]) +
                            "\" where it wrote \"" + Narrow(want) + "\"");
        }
        for (size_t i = 1; i < c.Totals.size(); ++i)
            if (c.Totals[i] < c.Totals[i - 1]) return fail(who + "'s total time falls at timing " + std::to_string(i));
    }
    report.Whole = true;
    report.Findings = "whole: " + std::to_string(report.Lines) + " lines of " + std::to_string(owners.size()) +
                      " connections, each line on its own connection and in its order, every timing with its line (" +
                      std::to_string(report.FreshLines) + " on a fresh line), no NUL, one byte-order mark";
    return report;
}

SharedLogReport CheckRolledLog(const SharedLogRun& run, const std::wstring& reference) {
    SharedLogReport report;
    const std::vector<LogSetFile> kept = ReadLogSet({run.Folder}, L"shared");
    std::vector<LogSetFile> files = ReadLogSet({run.Folder, run.Folder + L"\\removed"}, L"shared");
    std::string problem;
    const std::wstring joined = JoinLogSet(files, &problem);
    if (!problem.empty()) {
        report.Findings = problem;
        return report;
    }
    if (kept.size() > size_t(run.Kept) + 1) {
        report.Findings = std::to_string(kept.size()) + " files kept where at most " + std::to_string(run.Kept + 1) +
                          " may be";
        return report;
    }
    // Generations rise by one from file to file after the first.
    for (size_t i = 1; i < files.size(); ++i)
        if (files[i].Generation != files[i - 1].Generation + 1 && files[i - 1].Generation != 0) {
            report.Findings = "generation " + std::to_string(files[i].Generation) + " follows " +
                              std::to_string(files[i - 1].Generation);
            return report;
        }
    report = CheckSharedLog(joined, reference, run.Processes, run.Threads);
    report.Files = files.size();
    if (report.Whole)
        report.Findings += "; " + std::to_string(files.size()) + " files (" + std::to_string(kept.size()) +
                           " kept), each with its mark and generation";
    return report;
}

SharedLogReport RunSharedLog(const std::wstring& program, const SharedLogRun& run) {
    SharedLogReport report;
    const std::wstring log = run.Folder + L"\\shared.log", referenceLog = run.Folder + L"\\reference.log";
    const std::wstring requests = std::to_wstring(run.Requests);
    PROCESS_INFORMATION info;
    if (!Launch(program, L"write \"" + referenceLog + L"\" 0 1 " + requests + L" -", &info) || Finish(info) != 0) {
        report.Findings = "the reference connection failed";
        return report;
    }
    HANDLE taken = nullptr;
    if (run.LogExists) {
        // A log that exists before the writers start, with its mark.
        HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, "\xFF\xFE", 2, &written, nullptr);
        wchar_t name[QxSharedNameChars];
        // Another kind of object under the shared end's name: no writer can
        // have the section, and every one takes the lock.
        if (run.Locked && SharedLogEndName(file, L"Global", name)) taken = CreateEventW(nullptr, TRUE, FALSE, name);
        CloseHandle(file);
        if (run.Locked && !taken) {
            report.Findings = "the shared end's name could not be taken";
            return report;
        }
    }
    const std::wstring event = StartEventName();
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    std::vector<PROCESS_INFORMATION> writers;
    for (int p = 1; p <= run.Processes; ++p) {
        const std::wstring rolling =
            run.BoundKB ? L" roll " + std::to_wstring(run.BoundKB) + L" " + std::to_wstring(run.Kept) : L"";
        if (!Launch(program, L"write \"" + log + L"\" " + std::to_wstring(p) + L" " + std::to_wstring(run.Threads) +
                                 L" " + requests + L" " + event + rolling,
                    &info)) {
            report.Findings = "a writer could not be started";
            break;
        }
        writers.push_back(info);
    }
    Sleep(300);  // let every writer reach its wait
    LARGE_INTEGER frequency, from, to;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&from);
    SetEvent(start);
    std::string failed;
    for (PROCESS_INFORMATION& writer : writers) {
        DWORD code = Finish(writer);
        if (code != 0) failed = "a writer ended with " + std::to_string(code);
    }
    QueryPerformanceCounter(&to);
    CloseHandle(start);
    if (taken) CloseHandle(taken);
    if (!report.Findings.empty()) return report;
    if (run.BoundKB) {
        report = CheckRolledLog(run, ReadLogText(referenceLog));
    } else {
        report = CheckSharedLog(ReadLogText(log), ReadLogText(referenceLog), run.Processes, run.Threads);
    }
    report.Seconds = double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
    if (!failed.empty()) {
        report.Whole = false;
        report.Findings = failed + "; " + report.Findings;
    }
    return report;
}
