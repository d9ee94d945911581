// Appending to a log file that other handles, in this process and in others,
// append to at the same time, with each run of text whole and every line on
// its own connection.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include "qxtra/output/SharedLogEnd.h"

struct LogPiece {
    const void* Bytes;
    size_t Count;
};

// The platform's positional write without a completion context.
typedef LONG(WINAPI* NtWriteFileCall)(HANDLE, HANDLE, void*, void*, void*, const void*, ULONG, LARGE_INTEGER*,
                                      ULONG*);

class LogAppender {
public:
    // Binds to an open log file: through its shared end when that can be
    // had, otherwise under a byte-range lock.
    void Attach(HANDLE file, const wchar_t* fileName);
    void Detach();
    bool Shared() const { return end_.View != nullptr; }

    // Writes bytes as the file's first bytes, only while nothing else has
    // been written there; false when the file is not empty or the write failed.
    bool WriteIfEmpty(const void* bytes, size_t count);

    // Appends the pieces as one run that no other writer splits or
    // overwrites. The first lineStartBytes bytes of the first piece begin a
    // fresh line: they are left out when the run continues the line that
    // this appender's last run ended with and nobody has appended since;
    // otherwise they are written, so that the run never lands on another
    // writer's line. False when a platform write failed or fell short; that
    // run is then lost whole, none of it readable (see LogAppend.cpp).
    bool Append(const LogPiece* pieces, size_t count, size_t lineStartBytes);

private:
    // Adds the bytes that reached the file to *done, even when it fails.
    bool WriteAt(int64_t offset, const void* bytes, size_t count, size_t* done) const;
    bool AppendShared(const LogPiece* pieces, size_t count, size_t lineStartBytes, size_t total);
    bool AppendLocked(const LogPiece* pieces, size_t count, size_t lineStartBytes);

    HANDLE file_ = nullptr;
    SharedLogEnd end_ = {nullptr, nullptr};
    int64_t lineEnd_ = -1;      // where this appender's last run ended; -1: not known
    NtWriteFileCall ntWrite_ = nullptr;
};
