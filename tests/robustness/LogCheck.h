// What a readable trace log is, checked on the bytes of the file: UTF-16 LE
// with its byte-order mark, every line begun by "\r\n" and either the line
// prefix of one of the connections that wrote to it or one of the few lines
// that carry no prefix (the banner's three lines, the on/off lines, the
// parameter lines of a remote procedure call, the binding-failure message).
#pragma once
#include <string>
#include <vector>

struct LogCheckInput {
    std::string Bytes;                      // the whole file
    std::vector<std::wstring> Prefixes;     // "(%p): " of every block that may have written
    bool PairedSurrogatesOnly = true;       // no text handed to the module held a lone surrogate
};

// Empty when the log is readable; otherwise what is wrong and where.
std::string CheckLog(const LogCheckInput& input);

// The file's bytes as UTF-16 units (an odd last byte dropped).
std::wstring LogUnits(const std::string& bytes);
// A printable excerpt of text around index, for failure messages.
std::string Excerpt(const std::wstring& text, size_t index);
