// Checks of the trace log and the profile of a qxrun run; see
// TraceLogCheck.h. Relies on QXSHR's profile reading, the command titles the
// trace writes, and Win32 files.
#include "apps/qxrun/TraceLogCheck.h"
#include <windows.h>
#include <vector>
#include "apps/qxrun/FileNames.h"
#include "apps/qxrun/SystemReason.h"
#include "interface/CommandTable.h"
#include "qxtra/host/HostApi.h"

namespace {

// The trace holds a log's name in 260 characters, the terminator included.
constexpr size_t LogPathChars = 259;
// A writer that creates a new log shares it with no other writer until it has
// marked it; the trace waits this long for that, and so does qxrun.
constexpr ULONGLONG SharingRetryMs = 500;
constexpr size_t ReadChunkBytes = size_t(1) << 20;
// Enough of a line to tell whose it is and what it begins with.
constexpr size_t KeptLineChars = 160;
// "[YYYY-MM-DDTHH:MM:SS.ffffffZ] " that a time-of-day option puts after the prefix.
constexpr size_t StampChars = 30;

HANDLE OpenLog(const std::wstring& log, DWORD access) {
    const ULONGLONG began = GetTickCount64();
    for (;;) {
        HANDLE file = CreateFileW(log.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        const DWORD reason = GetLastError();
        if (reason != ERROR_SHARING_VIOLATION || GetTickCount64() - began >= SharingRetryMs) {
            SetLastError(reason);
            return file;
        }
        Sleep(5);
    }
}

// A log that does not exist yet is made by the trace, with the folders it
// lacks. Whether it can be is asked of the nearest folder that exists: a file
// named as the first missing part of the path is made there and deleted at
// once (the log itself is never made here, so the trace still creates and
// marks it as its own).
bool CheckLogCanBeCreated(const std::wstring& log, std::wstring* error) {
    std::wstring folder = log, part;
    for (;;) {
        size_t cut = folder.find_last_of(L'\\');
        if (cut == std::wstring::npos || cut == 0) {
            *error = L"the trace log " + log + L" cannot be created: no folder of its path exists";
            return false;
        }
        part = folder.substr(cut + 1);
        folder.erase(cut);
        DWORD attributes = GetFileAttributesW((folder + L"\\").c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *error = L"the trace log " + log + L" cannot be created: " + folder + L" is a file, not a folder";
            return false;
        }
        break;
    }
    const std::wstring probe =
        folder + L"\\" + part + L".qxrun-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = L"the trace log " + log + L" cannot be created: " + SystemReason(GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

// What the check after the run learns from the log's lines: whether the
// last connection's shutdown is there, and the last line of that connection.
// A slow-request threshold changes neither: it never drops a connection's
// own requests (connect, disconnect, shutdown), so a log without the
// shutdown lost it there too.
struct LogEnd {
    bool ShutdownFound = false;
    std::wstring LastLine;
};

class LineReader {
public:
    LineReader(const std::wstring& prefix, LogEnd* end) : prefix_(prefix), end_(end) {
        shutdown_ = QxCommandTable::FixedTitles[QxCommand::ShutdownInterface];
        shutdown_ += L":";
    }
    void Take(const wchar_t* text, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const wchar_t c = text[i];
            if (c == L'\0') continue;   // what a lost write left: no text
            if (c == L'\n' && afterReturn_) {
                line_.pop_back();
                EndLine();
                afterReturn_ = false;
                continue;
            }
            afterReturn_ = c == L'\r';
            if (line_.size() < KeptLineChars) line_ += c;
            else if (afterReturn_) line_.back() = c;   // keep the return in sight
        }
    }
    void Finish() { EndLine(); }

private:
    void EndLine() {
        if (line_.compare(0, prefix_.size(), prefix_) == 0) {
            std::wstring body = line_.substr(prefix_.size());
            if (body.size() >= StampChars && body[0] == L'[' && body[StampChars - 2] == L']' &&
                body[StampChars - 1] == L' ')
                body.erase(0, StampChars);
            if (body.compare(0, shutdown_.size(), shutdown_) == 0) end_->ShutdownFound = true;
            end_->LastLine = line_;
        }
        line_.clear();
    }

    std::wstring prefix_, shutdown_, line_;
    LogEnd* end_;
    bool afterReturn_ = false;
};

// Reads the log from offset (a log now shorter than that was cut or begun
// anew meanwhile, and is read whole); false when it cannot be read. The
// offset is taken as it is, odd or even: a file of another kind with an odd
// size gets the trace's text at that odd offset.
bool ReadLogEnd(const std::wstring& log, uint64_t offset, const std::wstring& prefix, LogEnd* end,
                std::wstring* error) {
    HANDLE file = OpenLog(log, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        *error = L"the trace log " + log + L" cannot be read after the run: " + SystemReason(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    if (uint64_t(size.QuadPart) < offset) offset = 0;
    LARGE_INTEGER at{};
    at.QuadPart = LONGLONG(offset);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    LineReader reader(prefix, end);
    std::vector<wchar_t> chunk(ReadChunkBytes / sizeof(wchar_t));
    DWORD got = 0;
    while (ReadFile(file, chunk.data(), DWORD(ReadChunkBytes), &got, nullptr) && got >= sizeof(wchar_t))
        reader.Take(chunk.data(), got / sizeof(wchar_t));
    reader.Finish();
    CloseHandle(file);
    return true;
}

}  // namespace

std::wstring FullPath(const std::wstring& path) {
    // Sized by the call itself: a full path past MAX_PATH comes back whole,
    // so that its length is what the trace's limit is held against (a
    // relative name short enough alone would pass it).
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), DWORD(full.size()), &full[0], nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    return full;
}

// The trace takes a profile's name as it is when it is a full path already,
// and otherwise puts it, as written, after its default folder and a
// backslash: qxrun's current folder, which qxrun gives the host runtime as
// its InitPath. So the path checked is the very one the trace opens, also
// for a name that is no proper full path (C:/logs/x.log).
std::wstring TraceLogPath(const std::wstring& logOption) {
    if (!logOption.empty()) return FullPath(logOption);
    wchar_t name[MAX_PATH] = L"";
    if (ProfileGetString(L"DBTrace", L"LogFileName", L"", name, MAX_PATH) <= 0 || !name[0]) return L"";
    wchar_t full[MAX_PATH] = L"";
    DWORD n = GetFullPathNameW(name, MAX_PATH, full, nullptr);
    if (n && n < MAX_PATH && lstrcmpiW(full, name) == 0) return name;
    wchar_t current[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring path = current;
    if (path.empty() || path.back() != L'\\') path += L'\\';
    return path + name;
}

bool CheckLogBeforeRun(const std::wstring& log, std::wstring* error) {
    if (log.size() > LogPathChars) {
        *error = L"the trace log " + log + L" has a path of " + std::to_wstring(log.size()) +
                 L" characters; the trace takes at most " + std::to_wstring(LogPathChars);
        return false;
    }
    // The trace would write to the device, or fail to open it.
    std::wstring device;
    if (NamesDevice(log, &device)) {
        *error = L"the trace log " + log + L" names the device " + device + L", not a file: give the log another name";
        return false;
    }
    DWORD attributes = GetFileAttributesW(log.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return CheckLogCanBeCreated(log, error);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *error = L"the trace log " + log + L" is a folder, not a file";
        return false;
    }
    HANDLE file = OpenLog(log, GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) {
        *error = L"the trace log " + log + L" cannot be written: " + SystemReason(GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

uint64_t LogSizeBeforeRun(const std::wstring& log) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool CheckLogAfterRun(const std::wstring& log, uint64_t sizeBefore, const std::wstring& lastPrefix,
                      std::wstring* error) {
    if (GetFileAttributesW(log.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *error = L"the trace could not write its log " + log + L": the file was not created";
        return false;
    }
    LogEnd end;
    if (!ReadLogEnd(log, sizeBefore, lastPrefix, &end, error)) return false;
    if (end.ShutdownFound) return true;
    *error = L"the trace log " + log + L" lacks the end of this run: its last request, " +
             QxCommandTable::FixedTitles[QxCommand::ShutdownInterface] + L" of block " +
             lastPrefix.substr(0, 18) + L", is missing; ";
    *error += end.LastLine.empty() ? L"no line of that block is in the log"
                                   : L"that block's last line in the log is \"" + end.LastLine + L"\"";
    *error += L" (was the disk full?)";
    return false;
}

bool CheckProfile(const std::wstring& profile, std::wstring* error) {
    HANDLE file = CreateFileW(profile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = L"the profile " + profile + L" cannot be read: " + OpenFailureReason(profile, GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}
