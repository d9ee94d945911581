// Turns fetched values into text and a result into an aligned table, so that
// the same session prints the same way with and without the trace. Relies on
// the host records and OLE Automation for DECIMAL texts.
#include <windows.h>
#include <oleauto.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "apps/qxrun/ResultTable.h"
#include "interface/HostRecords.h"

std::wstring FormatValue(int32_t typeCode, int32_t indicator, const void* buffer) {
    if (indicator == -1) return L"NULL";
    if (indicator == -2) return L"BAD CONVERSION";
    if (!buffer) return L"";
    wchar_t text[80] = L"";
    switch (typeCode) {
    case QxChar: case QxVChar: case QxLongString:
        return static_cast<const wchar_t*>(buffer);
    case QxLong: case QxULong: case QxLong22:
        swprintf(text, 80, L"%d", *static_cast<const int32_t*>(buffer));
        break;
    case QxInt: case QxUInt:
        swprintf(text, 80, L"%d", int(*static_cast<const int16_t*>(buffer)));
        break;
    case QxFloat:
        swprintf(text, 80, L"%.15g", *static_cast<const double*>(buffer));
        break;
    case QxDecimal: {
        DECIMAL value;
        std::memcpy(&value, buffer, sizeof value);
        BSTR bstr = nullptr;
        if (FAILED(VarBstrFromDec(&value, LOCALE_INVARIANT, 0, &bstr))) return L"BAD DECIMAL";
        std::wstring result(bstr, SysStringLen(bstr));
        SysFreeString(bstr);
        return result;
    }
    case QxDate: case QxTime: case QxDateTime: {
        // Each type shows what it holds: a DATE no time, a TIME no date.
        const auto* value = static_cast<const DateTimeValue*>(buffer);
        if (typeCode != QxTime)
            swprintf(text, 80, L"%04d-%02d-%02d", value->Year + 1900, value->Month + 1, value->Day);
        if (typeCode != QxDate) {
            wchar_t time[32];
            swprintf(time, 32, L"%s%02d:%02d:%02d", typeCode == QxTime ? L"" : L" ", value->Hour, value->Minute,
                     value->Second);
            wcscat(text, time);
            if (value->Microseconds) {
                swprintf(time, 32, L".%06u", unsigned(value->Microseconds));
                wcscat(text, time);
            }
        }
        break;
    }
    case QxBlob:
        swprintf(text, 80, L"(BLOB %d bytes)", int(indicator));
        break;
    default:
        swprintf(text, 80, L"(type %d)", int(typeCode));
    }
    return text;
}

namespace {

struct WidthRange {
    char32_t First, Last;
};

// Characters that take no column of their own: combining marks, zero-width
// characters and variation selectors.
const WidthRange ZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05C7}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A},
    {0x0900, 0x0903}, {0x093A, 0x094F}, {0x0951, 0x0957}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A},
    {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE0FFF},
};

// East Asian Wide and Fullwidth characters and emoji: two columns each.
const WidthRange DoubleWidth[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F5}, {0x26FA, 0x26FD},
    {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x2753, 0x2757},
    {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B55},
    {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x16FE0, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const WidthRange (&ranges)[N], char32_t c) {
    size_t low = 0, high = N;
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (c < ranges[mid].First) high = mid;
        else if (c > ranges[mid].Last) low = mid + 1;
        else return true;
    }
    return false;
}

}  // namespace

size_t DisplayWidth(const std::wstring& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) {
            c = 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (InRanges(ZeroWidth, c)) continue;
        width += InRanges(DoubleWidth, c) ? 2 : 1;
    }
    return width;
}

namespace {

// A value's lines: each line break in it ("\n", "\r\n" or a lone "\r")
// begins a line of its own in the table, under its column, so that the
// values after it stay under theirs.
std::vector<std::wstring> CellLines(const std::wstring& cell) {
    std::vector<std::wstring> lines(1);
    for (size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == L'\r' || cell[i] == L'\n') {
            if (cell[i] == L'\r' && i + 1 < cell.size() && cell[i + 1] == L'\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += cell[i];
        }
    }
    return lines;
}

}  // namespace

std::wstring RenderTable(const ResultTable& table) {
    std::vector<size_t> widths;
    for (const auto& h : table.Headers) {
        widths.push_back(0);
        for (const auto& part : CellLines(h)) widths.back() = std::max(widths.back(), DisplayWidth(part));
    }
    for (const auto& row : table.Rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            for (const auto& part : CellLines(row[i])) widths[i] = std::max(widths[i], DisplayWidth(part));

    auto line = [&](const std::vector<std::wstring>& cells) {
        std::wstring out;
        for (size_t i = 0; i < widths.size(); ++i) {
            const std::wstring cell = i < cells.size() ? cells[i] : L"";
            if (i) out += cell.empty() && i + 1 == widths.size() ? L" |" : L" | ";
            out += cell;
            // The last column is not padded: lines carry no trailing blanks.
            if (i + 1 < widths.size()) out.append(widths[i] - DisplayWidth(cell), L' ');
        }
        return out + L"\n";
    };
    // A row of values with line breaks takes as many lines as its longest.
    auto rowLines = [&](const std::vector<std::wstring>& cells) {
        std::vector<std::vector<std::wstring>> parts;
        size_t height = 1;
        for (const auto& cell : cells) {
            parts.push_back(CellLines(cell));
            height = std::max(height, parts.back().size());
        }
        std::wstring out;
        for (size_t k = 0; k < height; ++k) {
            std::vector<std::wstring> piece;
            for (const auto& part : parts) piece.push_back(k < part.size() ? part[k] : L"");
            out += line(piece);
        }
        return out;
    };
    std::wstring out = rowLines(table.Headers);
    std::vector<std::wstring> rule;
    for (size_t w : widths) rule.push_back(std::wstring(w, L'-'));
    out += line(rule);
    for (const auto& row : table.Rows) out += rowLines(row);
    return out;
}
