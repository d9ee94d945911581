// What appending a trace piece to a shared log costs, three ways: moving to
// the end and writing without a lock (which loses text when several writers
// share the log), the locked append for every piece, and the sink gathering
// a request's pieces into one locked append. Prints microseconds per piece.
// Arguments: [pieces] [pieces per request].
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "qxtra/output/LogAppend.h"
#include "qxtra/output/TraceOutput.h"

namespace {

const wchar_t kPiece[] = L"\r\n(0000000000ABCDEF): SELECT 1";
constexpr size_t kPieceBytes = sizeof kPiece - sizeof(wchar_t);

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

HANDLE OpenLog(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       0x08000080, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    int pieces = argc > 1 ? std::atoi(argv[1]) : 20000;
    int perRequest = argc > 2 ? std::atoi(argv[2]) : 6;
    if (pieces <= 0 || perRequest <= 0) return 2;
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"qxb", 0, path);
    LARGE_INTEGER frequency, from, to;
    QueryPerformanceFrequency(&frequency);

    HANDLE file = OpenLog(path);
    QueryPerformanceCounter(&from);
    for (int i = 0; i < pieces; ++i) {
        LARGE_INTEGER none = {};
        DWORD written = 0;
        SetFilePointerEx(file, none, nullptr, FILE_END);
        WriteFile(file, kPiece, DWORD(kPieceBytes), &written, nullptr);
    }
    QueryPerformanceCounter(&to);
    CloseHandle(file);
    double unlocked = Seconds(from, to, frequency);

    file = OpenLog(path);
    QueryPerformanceCounter(&from);
    for (int i = 0; i < pieces; ++i) AppendToLog(file, kPiece, kPieceBytes);
    QueryPerformanceCounter(&to);
    CloseHandle(file);
    double locked = Seconds(from, to, frequency);

    CQX_DBTraceOutputFile* sink = new CQX_DBTraceOutputFile(nullptr);
    if (!sink || !sink->Open(path)) return 3;
    QueryPerformanceCounter(&from);
    for (int i = 0; i < pieces; ++i) {
        sink->Write(kPiece);
        if ((i + 1) % perRequest == 0) sink->Flush();
    }
    sink->Flush();
    QueryPerformanceCounter(&to);
    delete sink;
    double batched = Seconds(from, to, frequency);
    DeleteFileW(path);

    std::printf("pieces %d, %d per request, %u bytes each\n", pieces, perRequest, unsigned(kPieceBytes));
    std::printf("unlocked: %8.2f us per piece (overwrites text when writers share a log)\n", unlocked * 1e6 / pieces);
    std::printf("locked:   %8.2f us per piece\n", locked * 1e6 / pieces);
    std::printf("batched:  %8.2f us per piece (one locked append per request)\n", batched * 1e6 / pieces);
    return 0;
}
