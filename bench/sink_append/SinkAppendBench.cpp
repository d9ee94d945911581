// What appending a trace piece to a shared log costs, four ways: moving to
// the end and writing without any agreement (which loses text when several
// writers share the log), the locked append (the fallback), the append
// through the file's shared end, and the sink gathering a request's pieces
// into one append. Prints microseconds per piece. Arguments: [pieces]
// [pieces per request].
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

// Seconds for pieces appends through an appender; blocked keeps the shared
// end's name taken by another object, so the appender falls back to the lock.
double TimeAppender(const wchar_t* path, int pieces, bool blocked, bool* shared) {
    HANDLE file = OpenLog(path);
    HANDLE taken = nullptr;
    wchar_t name[QxSharedNameChars];
    if (blocked && SharedLogEndName(file, L"Global", name)) taken = CreateEventW(nullptr, TRUE, FALSE, name);
    LogAppender appender;
    appender.Attach(file, path);
    *shared = appender.Shared();
    LARGE_INTEGER frequency, from, to;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&from);
    const LogPiece piece = {kPiece, kPieceBytes};
    for (int i = 0; i < pieces; ++i) appender.Append(&piece, 1, 0);
    QueryPerformanceCounter(&to);
    appender.Detach();
    CloseHandle(file);
    if (taken) CloseHandle(taken);
    return Seconds(from, to, frequency);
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

    bool lockedShared = true, shared = false;
    double locked = TimeAppender(path, pieces, true, &lockedShared);
    double reserved = TimeAppender(path, pieces, false, &shared);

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
    std::printf("plain:       %8.2f us per piece (overwrites text when writers share a log)\n",
                unlocked * 1e6 / pieces);
    std::printf("locked:      %8.2f us per piece%s\n", locked * 1e6 / pieces,
                lockedShared ? " (NOT measured: the shared end could not be kept away)" : "");
    std::printf("shared end:  %8.2f us per piece%s\n", reserved * 1e6 / pieces,
                shared ? "" : " (NOT measured: no shared end here, this is the lock)");
    std::printf("sink:        %8.2f us per piece (one append per request)\n", batched * 1e6 / pieces);
    return 0;
}
