// Keeps a profile file able to hold any text that is written to it.
#pragma once
#include <string>

// Before value is written to the INI file at path: a missing file is created
// as UTF-16 (byte-order mark only), and an existing 8-bit file is turned into
// UTF-16 once value holds a character its code page cannot hold. The
// platform's private-profile calls keep a UTF-16 file in UTF-16, while an
// 8-bit file would get "?" in place of such characters: a log name written
// that way would name another file when it is read back.
void PrepareProfileFor(const std::wstring& path, const wchar_t* value);
