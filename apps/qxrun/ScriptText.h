// A SQL script as qxrun reads it: the file's text (UTF-8 or UTF-16 with its
// byte-order mark) and its statements, split on ';' outside quotes, quoted
// identifiers, comments and trigger bodies.
#pragma once
#include <string>
#include <vector>

// False, with the reason in *error, when the file cannot be read, is
// neither UTF-16 with its byte-order mark nor UTF-8, or holds a NUL.
bool ReadScriptFile(const std::wstring& path, std::wstring* text, std::wstring* error);
// The statements of a script, trimmed, without comments; empty ones dropped.
std::vector<std::wstring> SplitStatements(const std::wstring& script);
// The text without the blanks, tabs and line ends around it.
std::wstring Trim(const std::wstring& text);
