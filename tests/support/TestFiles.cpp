// Temporary folders and log-file reading for tests.
#include "tests/support/TestFiles.h"
#include <windows.h>
#include <cstdio>

namespace {
// Empties the folder depth first, because RemoveDirectoryW refuses one that still has entries.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // Following these two entries would recurse into the same folder again or climb into
            // its parent.
            if (name == L"." || name == L"..") continue;
            std::wstring full = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &data));
        // The search handle is closed before the removal below, since an open one can keep the
        // folder in place.
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}
}  // namespace

TempFolder::TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static unsigned serial = 0;
    // CreateDirectoryW fails on a name that already exists, so success proves the folder is new. A
    // collision just tries again with the next serial number.
    for (;;) {
        wchar_t name[MAX_PATH];
        swprintf(name, MAX_PATH, L"%lsqxt-%lu-%lu-%u", base, GetCurrentProcessId(), GetTickCount(), ++serial);
        if (CreateDirectoryW(name, nullptr)) { path_ = name; return; }
    }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

std::wstring TempFolder::File(const std::wstring& name) const { return path_ + L"\\" + name; }

std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    // Sharing write access lets a log be read while its writer still has it open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

std::wstring ReadLogText(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    // Two bytes make one character, low byte first: FF FE becomes 0xFEFF. An odd last byte is
    // dropped, so 5 bytes give 2 characters.
    std::wstring text(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = wchar_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    return text;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteLogText(const std::wstring& path, const std::wstring& text) {
    // CREATE_ALWAYS discards earlier content, so the file ends up holding just this text.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    // The count is in bytes, and a Windows wchar_t takes two.
    WriteFile(file, text.data(), DWORD(text.size() * 2), &wrote, nullptr);
    CloseHandle(file);
}

std::string Narrow(const std::wstring& text) {
    // The first call only measures and the second fills the buffer. Passing the length explicitly
    // keeps a terminator out of the result and lets embedded nulls through; empty text gives an
    // empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}
