// The log readability check; see LogCheck.h.
#include "tests/robustness/LogCheck.h"

#include <cstdio>

namespace {

const std::wstring kLineBreak = L"\r\n";

bool StartsWith(const std::wstring& text, size_t at, const std::wstring& head) {
    return text.compare(at, head.size(), head) == 0;
}

// The start of a remote procedure call's parameter line: " TYPE <name> ",
// with "ARRAY " before the word TYPE when the parameter is an array.
bool IsParameterLine(const std::wstring& line) {
    size_t at = 1;
    if (line.compare(0, 1, L" ") != 0) return false;
    if (line.compare(at, 6, L"ARRAY ") == 0) at += 6;
    if (line.compare(at, 5, L"TYPE ") != 0) return false;
    at += 5;
    const size_t blank = line.find(L' ', at);
    if (blank == at || blank == std::wstring::npos) return false;
    for (size_t i = at; i < blank; ++i) {
        const wchar_t c = line[i];
        if (!((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'?')) return false;
    }
    return true;
}

// The banner's rule and date lines: 55 characters between "/*" and "*/".
bool IsBannerLine(const std::wstring& line) {
    return line.size() >= 55 && line.compare(0, 2, L"/*") == 0 && line.compare(53, 2, L"*/") == 0;
}

// The message of a driver that could not be bound, which stands alone.
bool IsBindingFailure(const std::wstring& line) {
    static const std::wstring kHead = L"DBMS ", kTail = L" is not supported in your current installation";
    return line.compare(0, kHead.size(), kHead) == 0 && line.find(kTail) != std::wstring::npos;
}

}  // namespace

std::wstring LogUnits(const std::string& bytes) {
    std::wstring units(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = wchar_t(static_cast<unsigned char>(bytes[2 * i]) |
                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return units;
}

std::string Excerpt(const std::wstring& text, size_t index) {
    const size_t from = index > 60 ? index - 60 : 0;
    std::string out;
    for (size_t i = from; i < text.size() && i < index + 60; ++i) {
        const wchar_t c = text[i];
        char piece[16];
        if (c >= 0x20 && c < 0x7F) {
            piece[0] = char(c);
            piece[1] = 0;
        } else {
            std::snprintf(piece, sizeof piece, "\\u%04X", unsigned(c));
        }
        if (i == index) out += "[>";
        out += piece;
        if (i == index) out += "<]";
    }
    return out;
}

std::string CheckLog(const LogCheckInput& input) {
    const std::string& bytes = input.Bytes;
    if (bytes.empty()) return std::string();
    if (bytes.size() % 2) return "odd number of bytes: " + std::to_string(bytes.size());
    if (static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xFE)
        return "no UTF-16 LE byte-order mark";
    const std::wstring text = LogUnits(bytes).substr(1);

    if (input.PairedSurrogatesOnly) {
        for (size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                    ++i;
                    continue;
                }
                return "unpaired high surrogate at " + std::to_string(i) + ": " + Excerpt(text, i);
            }
            if (c >= 0xDC00 && c <= 0xDFFF)
                return "unpaired low surrogate at " + std::to_string(i) + ": " + Excerpt(text, i);
        }
    }

    // A request that writes no line of its own before the driver call has
    // its DBI name and timing continue the line last written; as the first
    // text of a log (a secondary connection writes no banner) they stand at
    // its very start.
    size_t at = 0;
    if (!StartsWith(text, 0, kLineBreak)) {
        if (!StartsWith(text, 0, L"(DBI_") && !StartsWith(text, 0, L" (")) return "log does not begin with \\r\\n: " + Excerpt(text, 0);
        at = text.find(kLineBreak);
        if (at == std::wstring::npos) return std::string();
    }
    at += kLineBreak.size();
    while (at <= text.size()) {
        size_t end = text.find(kLineBreak, at);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(at, end - at);
        // A line without a prefix of its own may be continued by the next
        // request's DBI name and timing when that request writes no line first.
        bool known = IsBannerLine(line) || StartsWith(line, 0, L"   Trace Log Output Enabled ") ||
                     StartsWith(line, 0, L"   Turning off Trace Log Output ") || IsParameterLine(line) ||
                     IsBindingFailure(line);
        for (const std::wstring& prefix : input.Prefixes)
            if (!known && StartsWith(line, 0, prefix)) known = true;
        if (!known) return "line without prefix at " + std::to_string(at) + ": " + Excerpt(text, at);
        if (end == text.size()) break;
        at = end + kLineBreak.size();
    }
    return std::string();
}
