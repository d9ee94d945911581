// Reads a SQL script and splits it into statements. A ';' ends a statement
// only outside '...', "...", `...` and [...] quotes, -- line comments and
// /* */ comments, and outside a trigger's BEGIN ... END body; comments are
// left out of the statement text. Relies on Win32 file and
// code-page conversion.
#include <windows.h>
#include <cwctype>
#include "apps/qxrun/ScriptText.h"
#include "apps/qxrun/FileNames.h"
#include "apps/qxrun/SystemReason.h"

std::wstring Trim(const std::wstring& text) {
    size_t first = 0, last = text.size();
    while (first < last && iswspace(text[first])) ++first;
    while (last > first && iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

namespace {

// The 1-based line of the first byte sequence that is not UTF-8, or 0 when
// all of it is. A line end is never part of a longer sequence, so each line
// can be checked on its own.
size_t FirstLineNotUtf8(const std::string& bytes) {
    size_t line = 1;
    for (size_t start = 0; start < bytes.size(); ++line) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        if (end > start && !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + start,
                                                int(end - start), nullptr, 0))
            return line;
        start = end + 1;
    }
    return 0;
}

// A NUL character would end its statement's text there for the driver,
// which would then run only what comes before it; no SQL text holds one.
// UTF-16 text without its byte-order mark is where they come from.
bool RefuseNul(const std::wstring& text, std::wstring* error) {
    size_t at = text.find(L'\0');
    if (at == std::wstring::npos) return false;
    size_t line = 1;
    for (size_t i = 0; i < at; ++i)
        if (text[i] == L'\n') ++line;
    *error = L"line " + std::to_wstring(line) +
             L" holds a NUL character, at which its statement would end (is the script UTF-16 without its "
             L"byte-order mark?)";
    return true;
}

}  // namespace

bool ReadScriptFile(const std::wstring& path, std::wstring* text, std::wstring* error) {
    const std::wstring openPath = FileOpenPath(path);
    HANDLE file = CreateFileW(openPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = OpenFailureReason(openPath, GetLastError());
        return false;
    }
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    BOOL read = TRUE;
    while ((read = ReadFile(file, chunk, sizeof chunk, &got, nullptr)) && got) bytes.append(chunk, got);
    DWORD readError = read ? 0 : GetLastError();
    CloseHandle(file);
    if (!read) {
        *error = SystemReason(readError);
        return false;
    }
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        text->assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
        return !RefuseNul(*text, error);
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    // Text in another code page would reach the database with its letters
    // replaced, so it is refused rather than guessed at.
    if (size_t line = FirstLineNotUtf8(bytes)) {
        *error = L"line " + std::to_wstring(line) +
                 L" is not UTF-8 text (save the script as UTF-8, or as UTF-16 LE with its byte-order mark)";
        return false;
    }
    int chars = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    text->assign(size_t(chars), L'\0');
    if (chars) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), &(*text)[0], chars);
    return !RefuseNul(*text, error);
}

namespace {

// Where a statement's ';' does not end it: inside the body of a trigger,
// CREATE [TEMP|TEMPORARY] TRIGGER ... BEGIN ... END, whose statements end
// in ';' themselves and may hold CASE ... END.
class TriggerBody {
public:
    void Word(const std::wstring& word) {
        if (words_ < 4) {
            ++words_;
            if (words_ == 1) create_ = word == L"CREATE";
            else if (create_ && (word == L"TEMP" || word == L"TEMPORARY") && words_ == 2) {}
            else if (create_ && word == L"TRIGGER") trigger_ = true;
            else if (!trigger_) create_ = false;
        }
        if (!trigger_) return;
        if (word == L"BEGIN" || (depth_ > 0 && word == L"CASE")) ++depth_;
        else if (word == L"END" && depth_ > 0) --depth_;
    }
    bool Inside() const { return depth_ > 0; }
    void Reset() { *this = TriggerBody{}; }

private:
    int words_ = 0;
    bool create_ = false;
    bool trigger_ = false;
    int depth_ = 0;
};

bool IsWordChar(wchar_t c) { return iswalnum(c) || c == L'_' || c == L'$'; }

}  // namespace

std::vector<std::wstring> SplitStatements(const std::wstring& script) {
    std::vector<std::wstring> statements;
    std::wstring current;
    TriggerBody trigger;
    auto finish = [&] {
        std::wstring statement = Trim(current);
        if (!statement.empty()) statements.push_back(statement);
        current.clear();
        trigger.Reset();
    };
    size_t i = 0, n = script.size();
    while (i < n) {
        wchar_t c = script[i];
        // Quoted texts and identifiers: 'text', "name", `name` (a doubled
        // quote stays inside) and [name] (up to the first ']').
        if (c == L'\'' || c == L'"' || c == L'`' || c == L'[') {
            const wchar_t close = c == L'[' ? L']' : c;
            size_t end = i + 1;
            while (end < n) {
                if (script[end] == close) {
                    if (close != L']' && end + 1 < n && script[end + 1] == close) { end += 2; continue; }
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
            if (trigger.Inside()) {
                current += c;
                ++i;
            } else {
                finish();
                ++i;
            }
        } else if (IsWordChar(c)) {
            size_t end = i;
            while (end < n && IsWordChar(script[end])) ++end;
            std::wstring word = script.substr(i, end - i);
            current += word;
            for (auto& ch : word) ch = wchar_t(towupper(ch));
            trigger.Word(word);
            i = end;
        } else {
            current += c;
            ++i;
        }
    }
    finish();
    return statements;
}
