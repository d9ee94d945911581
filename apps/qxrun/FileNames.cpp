// The literal path of a file named like a device; see FileNames.h. Relies
// on Win32's full-path function.
#include "apps/qxrun/FileNames.h"
#include <windows.h>
#include <cwctype>

namespace {

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, whatever follows the
// first dot and whatever the letter case.
bool IsDeviceName(const std::wstring& name, std::wstring* device) {
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L':')) stem.pop_back();
    for (auto& c : stem) c = wchar_t(towupper(c));
    *device = stem;
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

std::wstring LastPart(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool NamesDevice(const std::wstring& path, std::wstring* device) { return IsDeviceName(LastPart(path), device); }

std::wstring FileOpenPath(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    const std::wstring name = LastPart(path);
    std::wstring device;
    if (path.compare(0, 2, L"\\\\") == 0 || !IsDeviceName(name, &device)) return path;
    // The folder in full (a drive's root keeps its backslash), then the name.
    std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
    wchar_t full[MAX_PATH] = L"";
    DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return path;
    std::wstring literal = full;
    if (literal.back() != L'\\') literal += L'\\';
    literal += name;
    return literal.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + literal.substr(2) : L"\\\\?\\" + literal;
}
