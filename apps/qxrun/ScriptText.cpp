// Reads a SQL script and splits it into statements. A ';' ends a statement
// only outside '...' and "..." quotes, -- line comments and /* */ comments;
// comments are left out of the statement text. Relies on Win32 file and
// code-page conversion.
#include <windows.h>
#include <cwctype>
#include "apps/qxrun/ScriptText.h"

namespace {

std::wstring Trim(const std::wstring& text) {
    size_t first = 0, last = text.size();
    while (first < last && iswspace(text[first])) ++first;
    while (last > first && iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace

bool ReadScriptFile(const std::wstring& path, std::wstring* text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) bytes.append(chunk, got);
    CloseHandle(file);
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        text->assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
        return true;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    int chars = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    text->assign(size_t(chars), L'\0');
    if (chars) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), &(*text)[0], chars);
    return true;
}

std::vector<std::wstring> SplitStatements(const std::wstring& script) {
    std::vector<std::wstring> statements;
    std::wstring current;
    auto finish = [&] {
        std::wstring statement = Trim(current);
        if (!statement.empty()) statements.push_back(statement);
        current.clear();
    };
    size_t i = 0, n = script.size();
    while (i < n) {
        wchar_t c = script[i];
        if (c == L'\'' || c == L'"') {
            // A doubled quote inside stays part of the quoted text.
            size_t end = i + 1;
            while (end < n) {
                if (script[end] == c) {
                    if (end + 1 < n && script[end + 1] == c) { end += 2; continue; }
                    break;
                }
                ++end;
            }
            end = end < n ? end + 1 : n;
            current.append(script, i, end - i);
            i = end;
        } else if (c == L'-' && i + 1 < n && script[i + 1] == L'-') {
            while (i < n && script[i] != L'\n') ++i;
            current += L' ';
        } else if (c == L'/' && i + 1 < n && script[i + 1] == L'*') {
            size_t end = script.find(L"*/", i + 2);
            i = end == std::wstring::npos ? n : end + 2;
            current += L' ';
        } else if (c == L';') {
            finish();
            ++i;
        } else {
            current += c;
            ++i;
        }
    }
    finish();
    return statements;
}
