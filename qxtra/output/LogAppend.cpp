// Locked appends to a shared log file. Moving to the end and then writing is
// not enough when several handles write at once: two writers can find the
// same end and the later one overwrites the earlier (under Wine even
// FILE_APPEND_DATA loses text). So every writer takes an exclusive lock on
// one agreed byte far beyond any real log size, and holds it only while it
// moves to the end and writes. Relies on LockFileEx, SetFilePointerEx,
// WriteFile and UnlockFileEx.
#include "qxtra/output/LogAppend.h"

namespace {

// The byte every writer locks: offset 0xFFFFFFFF'00000000, length 1. It lies
// outside the file's data, so the lock never stands in a reader's way.
constexpr DWORD kLockOffsetLow = 0;
constexpr DWORD kLockOffsetHigh = 0xFFFFFFFF;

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
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

private:
    HANDLE file_;
    OVERLAPPED overlapped_ = {};
    bool locked_ = false;
};

// Writes all bytes at the current position, in as many platform writes as a
// 32-bit count needs.
bool WriteAll(HANDLE file, const void* bytes, size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        DWORD chunk = count > 0x40000000 ? 0x40000000 : DWORD(count);
        DWORD written = 0;
        if (!WriteFile(file, next, chunk, &written, nullptr) || written != chunk) return false;
        next += chunk;
        count -= chunk;
    }
    return true;
}

}  // namespace

bool AppendToLog(HANDLE file, const void* head, size_t headBytes, const void* tail, size_t tailBytes) {
    if (headBytes + tailBytes == 0) return true;
    LogLock lock(file);
    LARGE_INTEGER none = {};
    if (!SetFilePointerEx(file, none, nullptr, FILE_END)) return false;
    return WriteAll(file, head, headBytes) && WriteAll(file, tail, tailBytes);
}

bool WriteIfEmpty(HANDLE file, const void* bytes, size_t count) {
    LogLock lock(file);
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size) || size.QuadPart != 0) return false;
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    return WriteAll(file, bytes, count);
}
