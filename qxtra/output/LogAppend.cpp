// Appends to a shared log. Moving to the end and then writing is not enough
// when several handles write at once: two writers find the same end and the
// later one overwrites the earlier. Windows promises that writes through a
// handle with FILE_APPEND_DATA alone land whole at the end on local NTFS and
// over SMB, but under Wine such writes go where the writer last saw the end
// and overwrite each other, and such a handle cannot tell where its text
// landed, which the fresh continuation line needs. So:
//
// - Shared end (the usual way, see SharedLogEnd.cpp): each run reserves its
//   range with one interlocked add on the file's shared end and is written
//   there with NtWriteFile at an explicit offset and without an APC context,
//   which asks the Wine server nothing (WriteFile with an OVERLAPPED offset
//   would register a completion on every write). A run that continues this
//   appender's last line takes its range by compare-exchange from where that
//   line ended; when another writer got there first, it starts a fresh line.
// - Locked (a remote volume, or no section to be had): every writer holds an
//   exclusive lock on one agreed byte far beyond any real log size while it
//   moves to the end and writes, as every writer of this module did before
//   the shared end; a run's fresh line is decided under the lock by comparing
//   the end with where this appender's last run ended. Every writer of one
//   file must use the same way: a locked writer does not move the shared end.
//
// What a failed write leaves (a full disk): the run is reported lost and none
// of it stays readable. With the shared end, whatever part of it reached the
// disk is overwritten with NUL bytes (the space is already the file's), and
// the reservation is given back when nothing was reserved after it, so that
// the next run takes its place; NULs remain where later text is shorter, or
// the whole range stays NUL when others reserved after it. Under the lock, the
// file is cut back to where the run began. A writer that dies between
// reserving and writing leaves its range NUL as well. Such NUL runs are an
// even number of bytes at an even offset, since every run is UTF-16, and
// readers skip them. The next run of a writer whose run was lost goes on a
// fresh line.
//
// Rolling (a bound set, shared end only): a run that would take the file
// past its bound closes the file instead, by setting the closed flag in the
// shared end with one compare-exchange from the end it saw; the writer that
// wins rolls the file (see LogRoll.cpp) while the others wait on the shared
// record, asking the system nothing. Every range reserved before the close
// lies below it and is written into the file it was reserved in, whatever its
// name has become, so no byte is lost or written twice; runs after it go to
// the new file, on a fresh line. A run that would not pass the bound costs one
// read of the shared end more than without a bound. A writer without a bound
// still follows a roll: its add on a closed end gives the flag back, and it
// waits like the others. A file rolls only once it holds more than
// kMinRollBytes, so a run larger than the bound goes whole into a new file
// instead of rolling again and again.
#include "qxtra/output/LogAppend.h"

namespace {

// The byte every locked writer locks: offset 0xFFFFFFFF'00000000, length 1.
// It lies outside the file's data, so the lock never stands in a reader's way.
constexpr DWORD kLockOffsetLow = 0;
constexpr DWORD kLockOffsetHigh = 0xFFFFFFFF;
// Largest piece handed to one platform write.
constexpr size_t kChunkBytes = 0x40000000;
const char kZeros[4096] = {};
// A file holding no more than this (its mark and generation line) never rolls.
constexpr int64_t kMinRollBytes = 1024;
// After a roll that failed, the file grows by this part of its bound (and at
// least kRetryMinBytes) before anyone tries again.
constexpr uint64_t kRetryShare = 8;
constexpr uint64_t kRetryMinBytes = 65536;
// A roller that has not finished after this long has died: the others take
// the file back. A roll takes a few milliseconds.
constexpr ULONGLONG kRollWaitMs = 10000;

class LogLock {
public:
    explicit LogLock(HANDLE file) : file_(file) {
        overlapped_.Offset = kLockOffsetLow;
        overlapped_.OffsetHigh = kLockOffsetHigh;
        // A file system without locks still gets the text: writing unlocked
        // loses less than not writing at all.
        locked_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &overlapped_) != 0;
    }
    ~LogLock() {
        if (locked_) UnlockFileEx(file_, 0, 1, 0, &overlapped_);
    }
    bool Held() const { return locked_; }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

private:
    HANDLE file_;
    OVERLAPPED overlapped_ = {};
    bool locked_ = false;
};

// Writes all bytes at the current position.
bool WriteAll(HANDLE file, const void* bytes, size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        DWORD chunk = count > kChunkBytes ? DWORD(kChunkBytes) : DWORD(count);
        DWORD written = 0;
        if (!WriteFile(file, next, chunk, &written, nullptr) || written != chunk) return false;
        next += chunk;
        count -= chunk;
    }
    return true;
}

size_t TotalBytes(const LogPiece* pieces, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].Count;
    return total;
}

}  // namespace

bool LogAppender::Attach(HANDLE file, const wchar_t* fileName) {
    // The sections held so far stay mapped until the new one is: when the
    // new name leads to the same file (a second link to a file just rolled),
    // its section must still be the one the roll left closed, not a fresh
    // one made because its last holder let it go.
    SharedLogEnd previous = end_, previousRolled = rolledEnd_;
    end_ = {nullptr, nullptr, false};
    rolledEnd_ = {nullptr, nullptr, false};
    file_ = file;
    lineEnd_ = -1;
    if (!ntWrite_)
        ntWrite_ = reinterpret_cast<NtWriteFileCall>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtWriteFile")));
    OpenSharedLogEnd(file, fileName, &end_);
    // A file rolled since it was opened by name (or reached through a second
    // link): its end stays closed for good, so this writer appends at the
    // file's end under the lock, after every range reserved before the
    // close, and holds the closed end meanwhile, so that the file keeps
    // showing itself rolled to whoever reaches it next.
    const bool rolled = end_.Rolls && end_.View->State == QxLogRolled;
    lockedFloor_ = rolled ? end_.View->ClosedAt : 0;
    if (rolled) {
        rolledEnd_ = end_;
        end_ = {nullptr, nullptr, false};
    }
    CloseSharedLogEnd(&previous);
    CloseSharedLogEnd(&previousRolled);
    return !rolled;
}

void LogAppender::AttachLocked(HANDLE file) {
    // A file closed by a roll: after every range reserved in it, and its
    // closed end held as in Attach.
    const bool closed = end_.Rolls && (end_.View->End & QxLogClosed);
    const int64_t floor = closed ? end_.View->ClosedAt : lockedFloor_;
    SharedLogEnd keep = rolledEnd_;
    rolledEnd_ = {nullptr, nullptr, false};
    if (closed) {
        CloseSharedLogEnd(&keep);
        keep = end_;
        end_ = {nullptr, nullptr, false};
    }
    Detach();
    rolledEnd_ = keep;
    file_ = file;
    lockedFloor_ = floor;
}

uint32_t LogAppender::Generation() const {
    return end_.Rolls ? uint32_t(end_.View->Generation) : 0;
}

void LogAppender::SetGeneration(uint32_t generation) {
    if (end_.Rolls) InterlockedCompareExchange64(&end_.View->Generation, LONGLONG(generation), 0);
}

void LogAppender::FinishRoll(bool rolled) {
    if (!end_.Rolls) return;
    uint64_t step = bound_ / kRetryShare;
    if (step < kRetryMinBytes) step = kRetryMinBytes;
    ::FinishRoll(&end_, rolled, rollAt_ + int64_t(step));
}

bool LogAppender::AwaitRoll() {
    const ULONGLONG began = GetTickCount64();
    for (int turns = 0;; ++turns) {
        if (!(CurrentEnd(&end_) & QxLogClosed)) return false;
        if (end_.View->State == QxLogRolled) return true;
        if (turns < 64) {
            SwitchToThread();
        } else {
            if (GetTickCount64() - began >= kRollWaitMs && TakeOverRoll(&end_)) return false;
            Sleep(1);
        }
    }
}

void LogAppender::Detach() {
    CloseSharedLogEnd(&end_);
    CloseSharedLogEnd(&rolledEnd_);
    file_ = nullptr;
    lineEnd_ = -1;
    lockedFloor_ = 0;
}

// A positional write: the handle's own position is not used, so writers of
// one handle need no agreement on it.
bool LogAppender::WriteAt(int64_t offset, const void* bytes, size_t count, size_t* done) const {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        ULONG chunk = count > kChunkBytes ? ULONG(kChunkBytes) : ULONG(count);
        LARGE_INTEGER at;
        at.QuadPart = offset;
        size_t written = 0;
        if (ntWrite_) {
            ULONG_PTR status[2] = {0, 0};   // IO_STATUS_BLOCK: status and count
            LONG result = ntWrite_(file_, nullptr, nullptr, nullptr, status, next, chunk, &at, nullptr);
            written = result < 0 ? 0 : size_t(status[1]);
        } else {
            OVERLAPPED place = {};
            place.Offset = at.LowPart;
            place.OffsetHigh = DWORD(at.HighPart);
            DWORD wrote = 0;
            BOOL fine = WriteFile(file_, next, chunk, &wrote, &place);
            written = fine ? wrote : 0;
        }
        *done += written;
        if (written != chunk) return false;
        next += chunk;
        offset += chunk;
        count -= chunk;
    }
    return true;
}

bool LogAppender::WriteIfEmpty(const void* bytes, size_t count) {
    if (!file_) return false;
    size_t done = 0;
    if (Shared()) return ReserveAfter(&end_, 0, count) && WriteAt(0, bytes, count, &done);
    LogLock lock(file_);
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file_, &size) || size.QuadPart != 0) return false;
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file_, start, nullptr, FILE_BEGIN)) return false;
    return WriteAll(file_, bytes, count);
}

AppendResult LogAppender::Append(const LogPiece* pieces, size_t count, size_t lineStartBytes) {
    if (!file_) return AppendResult::Failed;
    size_t total = TotalBytes(pieces, count);
    if (total == 0) return AppendResult::Written;
    return Shared() ? AppendShared(pieces, count, lineStartBytes, total)
                    : AppendLocked(pieces, count, lineStartBytes);
}

AppendResult LogAppender::AppendShared(const LogPiece* pieces, size_t count, size_t lineStartBytes, size_t total) {
    size_t skip = 0;
    int64_t at;
    for (;;) {
        if (bound_ && end_.Rolls) {
            const int64_t seen = CurrentEnd(&end_);
            if (seen & QxLogClosed) {
                if (AwaitRoll()) return AppendResult::Rolled;
                continue;
            }
            if (seen > kMinRollBytes && uint64_t(seen) + total > bound_ && seen >= end_.View->NextRollAt) {
                if (CloseForRoll(&end_, seen)) {
                    rollAt_ = seen;
                    lineEnd_ = -1;
                    return AppendResult::MustRoll;
                }
                continue;
            }
        }
        if (lineStartBytes && lineEnd_ >= 0 && ReserveAfter(&end_, lineEnd_, total - lineStartBytes)) {
            at = lineEnd_;
            skip = lineStartBytes;
            break;
        }
        at = ReserveAtEnd(&end_, total);
        if (!(at & QxLogClosed)) break;
        // Closed for a roll: what was added to the end counts for nothing.
        if (AwaitRoll()) {
            lineEnd_ = -1;
            return AppendResult::Rolled;
        }
    }
    const size_t length = total - skip;
    int64_t next = at;
    size_t done = 0;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        const char* bytes = static_cast<const char*>(pieces[i].Bytes);
        size_t n = pieces[i].Count;
        if (i == 0) {
            bytes += skip;
            n -= skip;
        }
        ok = WriteAt(next, bytes, n, &done);
        next += int64_t(n);
    }
    if (!ok) {
        // Erased before the range is given back: once it is, another run
        // may already be writing there.
        for (size_t erased = 0, ignored = 0; erased < done; erased += sizeof kZeros) {
            size_t n = done - erased < sizeof kZeros ? done - erased : sizeof kZeros;
            if (!WriteAt(at + int64_t(erased), kZeros, n, &ignored)) break;
        }
        GiveBack(&end_, at, length);
        lineEnd_ = -1;
        return AppendResult::Failed;
    }
    lineEnd_ = at + int64_t(length);
    return AppendResult::Written;
}

AppendResult LogAppender::AppendLocked(const LogPiece* pieces, size_t count, size_t lineStartBytes) {
    LogLock lock(file_);
    LARGE_INTEGER none = {}, end = {};
    if (!SetFilePointerEx(file_, none, &end, FILE_END)) {
        lineEnd_ = -1;
        return AppendResult::Failed;
    }
    if (end.QuadPart < lockedFloor_) {
        end.QuadPart = lockedFloor_;
        if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN)) {
            lineEnd_ = -1;
            return AppendResult::Failed;
        }
    }
    size_t skip = lineStartBytes && lineEnd_ >= 0 && end.QuadPart == lineEnd_ ? lineStartBytes : 0;
    int64_t next = end.QuadPart;
    for (size_t i = 0; i < count; ++i) {
        const char* bytes = static_cast<const char*>(pieces[i].Bytes);
        size_t n = pieces[i].Count;
        if (i == 0) {
            bytes += skip;
            n -= skip;
        }
        if (!WriteAll(file_, bytes, n)) {
            // Nothing of a lost run stays; only the lock holder may cut.
            if (lock.Held() && SetFilePointerEx(file_, end, nullptr, FILE_BEGIN)) SetEndOfFile(file_);
            lineEnd_ = -1;
            return AppendResult::Failed;
        }
        next += int64_t(n);
    }
    lineEnd_ = next;
    return AppendResult::Written;
}
