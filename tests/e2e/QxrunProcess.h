// Runs qxrun.exe (next to the test program) as a child process with its
// output read through a pipe, and the pieces end-to-end tests share: a
// database path the native SQLite ODBC driver can open, a trace profile
// without timings, and the log cut into lines with block addresses masked.
#pragma once
#include <string>
#include <vector>

struct QxrunResult {
    int ExitCode = -1;          // -1: did not finish in time (it was killed)
    std::string Output;         // stdout and stderr, UTF-8
};

// Runs qxrun with the arguments in folder as its current directory.
QxrunResult RunQxrun(const std::vector<std::wstring>& args, const std::wstring& folder,
                     unsigned timeoutMs = 60000);

// A path for "Database=": under Wine the SQLite driver is a native library
// and needs the file's Unix path; on Windows the path itself.
std::wstring OdbcDatabasePath(const std::wstring& windowsPath);
// "ConnectString='Driver=SQLite3;Database=<path>'" plus extra items.
std::wstring SqliteDbParm(const std::wstring& windowsPath, const std::wstring& extra = L"");

// Writes a host profile whose DBTrace section sends the trace to log, shows
// no dialog and writes no timings, so that a log is the same on every run.
void WriteTraceProfile(const std::wstring& profile, const std::wstring& log);
// Writes a UTF-8 script file.
void WriteScript(const std::wstring& path, const std::string& text);

// The log's lines (split at "\r\n"), each "(<16 hex digits>): " prefix
// replaced by "(BLOCK): " and the banner's date line by "/*DATE*/".
std::vector<std::string> MaskedLogLines(const std::wstring& logPath);
// The distinct block addresses that begin lines of the log.
std::vector<std::string> BlockAddresses(const std::wstring& logPath);
