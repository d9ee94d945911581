// How qxrun shows a result: one fetched value as text, and the rows of a
// select as an aligned table. Relies on the host records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ResultTable {
    std::vector<std::wstring> Headers;
    std::vector<std::vector<std::wstring>> Rows;
};

// The text of a value buffer of the given data type code and null indicator.
std::wstring FormatValue(int32_t typeCode, int32_t indicator, const void* buffer);
// The columns a text takes on a terminal: East Asian Wide and Fullwidth
// characters and emoji take two, combining marks and zero-width characters
// none, every other character one.
size_t DisplayWidth(const std::wstring& text);
// Headers, a rule of dashes, the rows, each line ending in "\n"; columns are
// separated by " | " and padded to their widest text by display width. A
// value with line breaks takes a line for each of its lines.
std::wstring RenderTable(const ResultTable& table);
