// Profile files in UTF-16 where an 8-bit file would lose characters; see
// ProfileEncoding.h. Relies on the platform's file calls and code pages.
#include "runtime/qxshr/ProfileEncoding.h"

#include <windows.h>
#include <string>

namespace {

const char kUtf16Mark[2] = {'\xFF', '\xFE'};
const char kUtf8Mark[3] = {'\xEF', '\xBB', '\xBF'};

bool WriteWholeFile(const std::wstring& path, DWORD disposition, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    DWORD got = 0;
    BOOL ok;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr)) && got > 0) bytes->append(chunk, got);
    CloseHandle(file);
    return ok != FALSE;
}

bool FitsCodePage(const wchar_t* value) {
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, value, -1, nullptr, 0, nullptr, &lost);
    return n > 0 && !lost;
}

}  // namespace

void PrepareProfileFor(const std::wstring& path, const wchar_t* value) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // CREATE_NEW: a file another writer made meanwhile stays as it is.
        WriteWholeFile(path, CREATE_NEW, std::string(kUtf16Mark, 2));
        return;
    }
    if (!value || FitsCodePage(value)) return;
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return;
    if (bytes.size() >= 2 && bytes[0] == kUtf16Mark[0] && bytes[1] == kUtf16Mark[1]) return;

    // The text moves to UTF-16 whole, through a second file that replaces
    // the first only once it is complete, so the host's settings are never
    // left half converted. A file that an editor saved as UTF-8 says so by
    // its mark: read in the code page, its other settings would turn into
    // other characters, and the mark into text before the first section.
    const bool utf8 = bytes.compare(0, sizeof kUtf8Mark, kUtf8Mark, sizeof kUtf8Mark) == 0;
    const UINT codePage = utf8 ? CP_UTF8 : CP_ACP;
    const char* from = bytes.data() + (utf8 ? sizeof kUtf8Mark : 0);
    const int fromBytes = int(bytes.size() - (utf8 ? sizeof kUtf8Mark : 0));
    int chars = MultiByteToWideChar(codePage, 0, from, fromBytes, nullptr, 0);
    if (chars < 0 || (chars == 0 && fromBytes > 0)) return;
    std::wstring text(size_t(chars), L'\0');
    if (chars) MultiByteToWideChar(codePage, 0, from, fromBytes, &text[0], chars);
    std::string converted(kUtf16Mark, 2);
    converted.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    const std::wstring next = path + L".utf16";
    if (!WriteWholeFile(next, CREATE_ALWAYS, converted) ||
        !MoveFileExW(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(next.c_str());
        return;
    }
    // The platform may hold the old text in its cache; let it read anew.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
}
