// qx_shared_log: traced connections of several processes on one log, and the
// check of the log they leave. Commands:
//   write <log> <writer> <threads> <requests> <start event or -> [crash <request>] [roll <KB> <kept>] [timeofday]
//       one process's connections (see RunTracedWriter)
//   run <folder> <processes> <threads> <requests> [locked] [racing] [roll=<KB>]
//       the reference connection, then every writer at once on
//       <folder>\shared.log; prints what the check found. locked: no writer
//       can have the shared end; racing: the writers create the log; roll:
//       the log rolls at that bound, keeping 3 files (those removed are kept
//       aside for the check).
//   check <folder> <processes> <threads>
//       the check alone, of the logs a run left in <folder>
// Exit status: 0 the log is whole, 1 it is not, 2 the command line.
#include <windows.h>
#include <shellapi.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include "tests/concurrency/TracedWorkload.h"
#include "tests/support/TestFiles.h"

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count < 5) {
        std::fprintf(stderr, "usage: qx_shared_log write <log> <writer> <threads> <requests> <event|->\n"
                             "       qx_shared_log run <folder> <processes> <threads> <requests> [locked] [racing]\n");
        return 2;
    }
    const std::wstring command = args[1];
    if (command == L"write") {
        if (count < 7) return 2;
        std::wstring event = args[6];
        int crashAt = -1, boundKB = 0, kept = 0;
        bool timeOfDay = false;
        for (int i = 7; i < count; ++i) {
            if (std::wstring(args[i]) == L"crash" && i + 1 < count) {
                crashAt = _wtoi(args[++i]);
            } else if (std::wstring(args[i]) == L"roll" && i + 2 < count) {
                boundKB = _wtoi(args[++i]);
                kept = _wtoi(args[++i]);
            } else if (std::wstring(args[i]) == L"timeofday") {
                timeOfDay = true;
            } else {
                return 2;
            }
        }
        return RunTracedWriter(args[2], _wtoi(args[3]), _wtoi(args[4]), _wtoi(args[5]), event == L"-" ? L"" : event,
                               crashAt, boundKB, kept, timeOfDay);
    }
    if (command == L"check") {
        std::wstring folder = args[2];
        SharedLogReport report = CheckSharedLog(ReadLogText(folder + L"\\shared.log"),
                                                ReadLogText(folder + L"\\reference.log"), _wtoi(args[3]), _wtoi(args[4]));
        std::printf("%s: %s\n", report.Whole ? "WHOLE" : "NOT WHOLE", report.Findings.c_str());
        return report.Whole ? 0 : 1;
    }
    if (command != L"run") return 2;
    SharedLogRun run;
    run.Folder = args[2];
    run.Processes = _wtoi(args[3]);
    run.Threads = _wtoi(args[4]);
    run.Requests = _wtoi(args[5]);
    for (int i = 6; i < count; ++i) {
        if (std::wstring(args[i]) == L"locked") run.Locked = true;
        else if (std::wstring(args[i]) == L"racing") run.LogExists = false;
        else if (std::wstring(args[i]).compare(0, 5, L"roll=") == 0) run.BoundKB = _wtoi(args[i] + 5);
        else return 2;
    }
    if (run.Processes < 1 || run.Threads < 1 || run.Requests < 1 || (run.Locked && !run.LogExists)) return 2;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SharedLogReport report = RunSharedLog(self, run);
    const long long requests = (long long)run.Processes * run.Threads * run.Requests;
    std::printf("%d processes x %d connections x %d requests, timing on, %s", run.Processes, run.Threads,
                run.Requests, run.Locked ? "locked append" : "shared end");
    if (run.BoundKB) std::printf(", rolling at %d KB keeping %d", run.BoundKB, run.Kept);
    std::printf("\n");
    if (report.Seconds > 0)
        std::printf("%.2f s, %.0f requests per second in all\n", report.Seconds, double(requests) / report.Seconds);
    std::printf("%s: %s\n", report.Whole ? "WHOLE" : "NOT WHOLE", report.Findings.c_str());
    return report.Whole ? 0 : 1;
}
