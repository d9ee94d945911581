// Several writers append to one log at the same moment - writer processes
// and sinks on threads of this process, each with a sink of its own, and
// traced connections of several processes through the module with timing
// on - and afterwards the log holds exactly what they all wrote: every line
// whole and on its own connection, each writer's lines in its own order,
// nothing overwritten, also while the log rolls. A driver that ends its
// process inside a request leaves that request in the log.
#include <gtest/gtest.h>
#include <windows.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "qxtra/output/TraceOutput.h"
#include "tests/concurrency/AppendWorkload.h"
#include "tests/concurrency/TracedWorkload.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr int kProcesses = 4;
constexpr int kThreads = 3;
constexpr int kRequests = 3000;

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.rfind(L'\\'));
}

TEST(ConcurrentAppendTest, ProcessesAndContextsKeepEveryByte) {
    TempFolder folder;
    std::wstring log = folder.File(L"shared.log");
    // The log exists before the writers start, with its byte-order mark.
    {
        CQX_DBTraceOutputFile creator(nullptr);
        ASSERT_EQ(1, creator.Open(log.c_str()));
    }
    // Not named by the process id alone: Wine soon gives that id to another
    // process, whose run must not share this event.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::wstring eventName = L"QxAppendStart-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(now.QuadPart);
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(nullptr, start);

    std::vector<int> writers;
    std::vector<PROCESS_INFORMATION> processes;
    std::wstring program = ProgramFolder() + L"\\qx_append_writer.exe";
    for (int p = 0; p < kProcesses; ++p) {
        writers.push_back(p + 1);
        std::wstring command = L"\"" + program + L"\" \"" + log + L"\" " + std::to_wstring(p + 1) + L" " +
                               std::to_wstring(kRequests) + L" " + eventName;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        ASSERT_TRUE(StartChildProcess(program, command, false, nullptr, &startup, &info)) << GetLastError();
        processes.push_back(info);
    }

    // Sinks are made and opened before the threads run; each thread then
    // only writes and flushes its own, as a connection does.
    std::vector<std::unique_ptr<CQX_DBTraceOutputFile>> sinks;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        int writer = 10 + t;
        writers.push_back(writer);
        sinks.emplace_back(new CQX_DBTraceOutputFile(nullptr));
        ASSERT_EQ(1, sinks.back()->Open(log.c_str()));
        CQX_DBTraceOutputFile* sink = sinks.back().get();
        threads.emplace_back([sink, writer, start] {
            WaitForSingleObject(start, 60000);
            RunWriter(sink, writer, kRequests);
            sink->Close();
        });
    }
    Sleep(200);  // let every process reach its wait
    SetEvent(start);
    for (std::thread& thread : threads) thread.join();
    for (PROCESS_INFORMATION& info : processes) EXPECT_EQ(0u, FinishChildProcess(info, 120000));
    CloseHandle(start);

    std::wstring text = ReadLogText(log);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(wchar_t(0xFEFF), text[0]);
    EXPECT_EQ("", CheckLog(text.substr(1), writers, kRequests));
}

// The rolling cases bound the log at 64 KB keeping 3 files, so that it rolls
// under every writer at once again and again: every request's text exactly
// once across the kept files and those the roll removed (kept aside by the
// writers for the count), each file with its mark and generation line, never
// more files than kept plus the active one.
TEST(ConcurrentAppendTest, TracedConnectionsOfManyProcessesShareOneLog) {
    struct Case {
        const char* what;
        bool locked, logExists;
        int boundKB;
    };
    for (const Case& c : {Case{"shared end", false, true, 0}, Case{"processes creating the log at once", false, false, 0},
                          Case{"locked append, no shared end to be had", true, true, 0},
                          Case{"rolling", false, true, 64}, Case{"rolling, processes creating the log", false, false, 64}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        SharedLogRun run;
        run.Folder = folder.Path();
        run.Processes = 8;
        run.Threads = 3;
        run.Requests = 300;
        run.Locked = c.locked;
        run.LogExists = c.logExists;
        run.BoundKB = c.boundKB;
        run.Kept = 3;
        SharedLogReport report = RunSharedLog(ProgramFolder() + L"\\qx_shared_log.exe", run);
        EXPECT_TRUE(report.Whole) << report.Findings;
        if (c.boundKB) {
            EXPECT_GE(report.Files, 8u) << report.Findings;   // it rolled, and again
        }
    }
}

TEST(ConcurrentAppendTest, DriverThatEndsItsProcessLeavesTheRequestInTheLog) {
    TempFolder folder;
    std::wstring log = folder.File(L"crash.log");
    std::wstring program = ProgramFolder() + L"\\qx_shared_log.exe";
    std::wstring command = L"\"" + program + L"\" write \"" + log + L"\" 1 1 30 - crash 12";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(StartChildProcess(program, command, false, nullptr, &startup, &info));
    EXPECT_EQ(7u, FinishChildProcess(info, 60000));
    wchar_t prefix[32];
    swprintf(prefix, 32, L"(%016llX): ", (unsigned long long)WriterBlockAddress(1, 0));
    std::wstring text = ReadLogText(log);
    const std::wstring tail = std::wstring(L"\r\n") + prefix + L"PREPARE:\r\n" + prefix + L"SELECT 1.0.12(DBI_PREPARE)";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
}

}  // namespace
