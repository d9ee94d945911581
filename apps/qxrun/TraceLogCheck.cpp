// Checks of the trace log and the profile of a qxrun run; see
// TraceLogCheck.h. Relies on QXSHR's profile reading and Win32 files.
#include "apps/qxrun/TraceLogCheck.h"
#include <windows.h>
#include "apps/qxrun/SystemReason.h"
#include "qxtra/host/HostApi.h"

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH] = L"";
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return n && n < MAX_PATH ? full : path;
}

std::wstring TraceLogPath(const std::wstring& logOption) {
    if (!logOption.empty()) return FullPath(logOption);
    wchar_t name[MAX_PATH] = L"";
    // The trace makes a relative name full from the current folder, too.
    if (ProfileGetString(L"DBTrace", L"LogFileName", L"", name, MAX_PATH) > 0 && name[0]) return FullPath(name);
    return L"";
}

bool CheckLogBeforeRun(const std::wstring& log, std::wstring* error) {
    DWORD attributes = GetFileAttributesW(log.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;   // the trace makes it (and its folders)
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *error = L"the trace log " + log + L" is a folder, not a file";
        return false;
    }
    HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = L"the trace log " + log + L" cannot be written: " + SystemReason(GetLastError());
        return false;
    }
    CloseHandle(file);
    return true;
}

bool CheckLogAfterRun(const std::wstring& log, std::wstring* error) {
    if (GetFileAttributesW(log.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    *error = L"the trace could not write its log " + log + L": the file was not created";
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
