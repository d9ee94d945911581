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

// What became of a run handed to Append.
enum class AppendResult {
    Written,
    Failed,     // a platform write failed or fell short: the run is lost whole
    Rolled,     // another writer rolled the log: open its name again and append there
    MustRoll,   // the run would take the log past its bound, and this writer rolls it
};

class LogAppender {
public:
    // Binds to an open log file: through its shared end when that can be
    // had, otherwise under a byte-range lock. False when a roll has closed
    // the file (it was opened by name just before the roll renamed it, or
    // through a second link): it is then appended to under the lock.
    bool Attach(HANDLE file, const wchar_t* fileName);
    // Binds to the file under the lock alone.
    void AttachLocked(HANDLE file);
    void Detach();
    bool Shared() const { return end_.View != nullptr; }

    // The size that a run may not take the file past (0: no bound). Only a
    // file with a shared end rolls.
    void SetBound(uint64_t bytes) { bound_ = bytes; }
    // The generation of the file, as the writers of it have noted it; 0
    // when nobody has. SetGeneration notes it when not noted yet.
    uint32_t Generation() const;
    void SetGeneration(uint32_t generation);
    // After MustRoll: whether the roll succeeded. When it did not, the file
    // opens again and no roll is tried again until it has grown further.
    void FinishRoll(bool rolled);

    // Writes bytes as the file's first bytes, only while nothing else has
    // been written there; false when the file is not empty or the write failed.
    bool WriteIfEmpty(const void* bytes, size_t count);

    // Appends the pieces as one run that no other writer splits or
    // overwrites. The first lineStartBytes bytes of the first piece begin a
    // fresh line: they are left out when the run continues the line that
    // this appender's last run ended with and nobody has appended since;
    // otherwise they are written, so that the run never lands on another
    // writer's line. Failed when a platform write failed or fell short; that
    // run is then lost whole, none of it readable (see LogAppend.cpp).
    // Rolled and MustRoll write nothing: the caller appends the run again
    // once the roll is done.
    AppendResult Append(const LogPiece* pieces, size_t count, size_t lineStartBytes);

private:
    // Adds the bytes that reached the file to *done, even when it fails.
    bool WriteAt(int64_t offset, const void* bytes, size_t count, size_t* done) const;
    AppendResult AppendShared(const LogPiece* pieces, size_t count, size_t lineStartBytes, size_t total);
    AppendResult AppendLocked(const LogPiece* pieces, size_t count, size_t lineStartBytes);
    // Waits while another writer rolls the file: true when it was rolled,
    // false when it is open again.
    bool AwaitRoll();

    HANDLE file_ = nullptr;
    SharedLogEnd end_ = {nullptr, nullptr, false};
    SharedLogEnd rolledEnd_ = {nullptr, nullptr, false};   // held while appending to a rolled file
    int64_t lineEnd_ = -1;      // where this appender's last run ended; -1: not known
    uint64_t bound_ = 0;
    int64_t rollAt_ = 0;        // where this appender closed the file for its roll
    int64_t lockedFloor_ = 0;   // of a rolled file under the lock: where the reserved ranges end
    NtWriteFileCall ntWrite_ = nullptr;
};
