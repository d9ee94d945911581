// Files for tests: a fresh folder per test, and the trace log read back as
// the exact UTF-16 text it holds.
#pragma once
#include <string>

// A new empty folder under the system's temporary folder, removed with its
// files when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::wstring& Path() const { return path_; }
    // Path() + "\\" + name
    std::wstring File(const std::wstring& name) const;

private:
    std::wstring path_;
};

// The bytes of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
// The file's UTF-16 LE text, the byte-order mark included when present.
std::wstring ReadLogText(const std::wstring& path);
bool FileExists(const std::wstring& path);
// Writes text to a file as UTF-16 LE without a byte-order mark.
void WriteLogText(const std::wstring& path, const std::wstring& text);
// A UTF-8 rendering of a wide text, for readable test failure messages.
std::string Narrow(const std::wstring& text);
