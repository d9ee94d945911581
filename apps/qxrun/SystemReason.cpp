// The system's texts for the error codes of qxrun's file checks; see
// SystemReason.h. Relies on Win32 message formatting.
#include "apps/qxrun/SystemReason.h"

std::wstring SystemReason(DWORD code) {
    wchar_t text[256] = L"";
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             256, nullptr);
    std::wstring reason(text, n);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ' ||
                               reason.back() == L'.'))
        reason.pop_back();
    if (reason.empty()) reason = L"error " + std::to_wstring(code);
    return reason;
}

std::wstring OpenFailureReason(const std::wstring& path, DWORD code) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return L"it is a folder";
    return SystemReason(code);
}
