// The host's profile: an INI file at the configured profile path, read and
// written through the platform's private-profile calls. Without a profile
// path every read gives its default and every write does nothing. Relies on
// HostApi.h, SettingsStore.h and WideText.h.
#include <windows.h>
#include <climits>
#include <cwchar>
#include <string>
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
#include "runtime/qxshr/ProfileEncoding.h"
#include "runtime/qxshr/SettingsStore.h"

namespace {

constexpr DWORD ProfileValueChars = 4096;

// The profile file as a full path: the platform looks for a bare or relative
// name in the Windows folder, while a host means its current directory.
std::wstring ProfileFile() {
    std::wstring path = CurrentSettings().ProfilePath;
    if (path.empty()) return path;
    wchar_t full[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 2) return path;
    return std::wstring(full, n);
}

// A decimal integer with an optional sign and blanks around it, in range;
// anything else is no number.
bool ParseInteger(const wchar_t* text, int32_t* value) {
    while (*text == L' ' || *text == L'\t') ++text;
    bool negative = *text == L'-';
    if (*text == L'-' || *text == L'+') ++text;
    if (*text < L'0' || *text > L'9') return false;
    long long number = 0;
    while (*text >= L'0' && *text <= L'9') {
        number = number * 10 + (*text++ - L'0');
        if (number > 1LL + INT_MAX) return false;
    }
    while (*text == L' ' || *text == L'\t') ++text;
    if (*text) return false;
    if (negative) number = -number;
    if (number < INT_MIN || number > INT_MAX) return false;
    *value = int32_t(number);
    return true;
}

}  // namespace

int32_t ProfileGetInt(const wchar_t* section, const wchar_t* key, int32_t def) {
    std::wstring file = ProfileFile();
    // A null section or key would make the platform list names instead.
    if (file.empty() || !section || !key) return def;
    wchar_t text[ProfileValueChars];
    if (GetPrivateProfileStringW(section, key, L"", text, ProfileValueChars, file.c_str()) == 0)
        return def;
    int32_t value = 0;
    return ParseInteger(text, &value) ? value : def;
}

int32_t ProfileGetString(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                         wchar_t* buffer, int32_t capacity) {
    if (!buffer || capacity <= 0) return 0;
    buffer[0] = L'\0';
    std::wstring file = ProfileFile();
    if (file.empty() || !section || !key) {
        CopyBounded(buffer, size_t(capacity), def);
        return int32_t(TextLength(buffer));
    }
    DWORD n = GetPrivateProfileStringW(section, key, def ? def : L"", buffer, DWORD(capacity),
                                       file.c_str());
    buffer[capacity - 1] = L'\0';
    return int32_t(n < DWORD(capacity) ? n : TextLength(buffer));
}

int32_t ProfileWriteString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    std::wstring file = ProfileFile();
    if (file.empty() || !section || !key) return E_INVALIDARG;
    PrepareProfileFor(file, value);
    if (!WritePrivateProfileStringW(section, key, value, file.c_str()))
        return HRESULT_FROM_WIN32(GetLastError());
    return 0;
}
