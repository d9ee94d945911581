// Turns fetched values into text and a result into an aligned table, so that
// the same session prints the same way with and without the trace. Relies on
// the host records and OLE Automation for DECIMAL texts.
#include <windows.h>
#include <oleauto.h>
#include <cstdio>
#include <cstring>
#include "apps/qxrun/ResultTable.h"
#include "qxtra/context/HostRecords.h"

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

std::wstring RenderTable(const ResultTable& table) {
    std::vector<size_t> widths;
    for (const auto& h : table.Headers) widths.push_back(h.size());
    for (const auto& row : table.Rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            if (row[i].size() > widths[i]) widths[i] = row[i].size();

    auto line = [&](const std::vector<std::wstring>& cells) {
        std::wstring out;
        for (size_t i = 0; i < widths.size(); ++i) {
            const std::wstring cell = i < cells.size() ? cells[i] : L"";
            if (i) out += L" | ";
            out += cell;
            // The last column is not padded: lines carry no trailing blanks.
            if (i + 1 < widths.size()) out.append(widths[i] - cell.size(), L' ');
        }
        return out + L"\n";
    };
    std::wstring out = line(table.Headers);
    std::vector<std::wstring> rule;
    for (size_t w : widths) rule.push_back(std::wstring(w, L'-'));
    out += line(rule);
    for (const auto& row : table.Rows) out += line(row);
    return out;
}
