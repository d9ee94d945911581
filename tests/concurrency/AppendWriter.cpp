// A writer process for the shared-log test: opens the log with its own sink,
// waits for the start signal so that every writer runs at once, appends its
// requests and closes. Arguments: log path, writer number, request count,
// name of the start event.
#include <windows.h>
#include <cstdlib>
#include <shellapi.h>
#include "qxtra/output/TraceOutput.h"
#include "tests/concurrency/AppendWorkload.h"

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count != 5) return 2;
    CQX_DBTraceOutputFile* sink = new CQX_DBTraceOutputFile(nullptr);
    if (!sink || !sink->Open(args[1])) return 3;
    HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, args[4]);
    if (!start || WaitForSingleObject(start, 60000) != WAIT_OBJECT_0) return 4;
    RunWriter(sink, _wtoi(args[2]), _wtoi(args[3]));
    delete sink;
    return 0;
}
