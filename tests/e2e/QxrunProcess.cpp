// Child-process and log helpers of the end-to-end tests. Relies on Win32
// process creation and pipes, Wine's wine_get_unix_file_name when present,
// and TestFiles.
#include "tests/e2e/QxrunProcess.h"
#include <windows.h>
#include <set>
#include <thread>
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

// Uses the folder of the running test executable rather than the current directory, so RunQxrun
// finds qxrun.exe only when it lies beside the test program.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

// Keeps an argument with spaces as one word on the command line; an inner quote gets a backslash,
// so a"b becomes "a\"b".
std::wstring Quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

// The prefix is 20 characters: "(" at 0, 16 hex digits at 1 to 16, "): " at 17 to 19. The length
// test must come first, since compare throws when its start lies past the end of the line.
bool IsBlockPrefix(const std::string& line) {
    if (line.size() < 20 || line[0] != '(' || line.compare(17, 3, "): ") != 0) return false;
    for (int i = 1; i <= 16; ++i)
        if (!isxdigit(static_cast<unsigned char>(line[i]))) return false;
    return true;
}

// Splits on CR LF only, so a lone LF stays inside its line. Text ending in CR LF yields a last
// empty entry, and an empty log yields one empty line.
std::vector<std::string> RawLines(const std::wstring& logPath) {
    std::string text = Narrow(ReadLogText(logPath));
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

}  // namespace

// Runs qxrun to its end or to the timeout, with stdout and stderr merged into Output in the order
// written. ExitCode is assigned only when the process ends by itself in time.
QxrunResult RunQxrun(const std::vector<std::wstring>& args, const std::wstring& folder, unsigned timeoutMs) {
    QxrunResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    // The pipe was created with both ends inheritable; the child must get only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

    std::wstring exe = ProgramFolder() + L"\\qxrun.exe";
    std::wstring command = Quoted(exe);
    for (const auto& a : args) command += L" " + Quoted(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    bool started = StartChildProcess(exe, command, true, folder.c_str(), &startup, &process);
    // The parent's copy of the write end has to go before reading starts: while it is open,
    // ReadFile never sees the end of the pipe and the join below would hang.
    CloseHandle(writeEnd);
    CloseHandle(input);
    if (!started) {
        CloseHandle(readEnd);
        result.Output = "qxrun.exe could not be started";
        return result;
    }
    // The pipe is drained while the child runs, so a full pipe never stalls it.
    std::thread reader([&] {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got) result.Output.append(chunk, got);
    });
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 10000);
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.ExitCode = int(code);
    }
    // Output belongs to the reader thread until this join, and the read end must stay open until
    // then too.
    reader.join();
    CloseHandle(readEnd);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

// Under Wine the ODBC driver may be a Unix library, which needs a Unix path. On Windows the export
// does not exist, so the path comes back unchanged.
std::wstring OdbcDatabasePath(const std::wstring& windowsPath) {
    typedef char* (__cdecl * UnixName)(const wchar_t*);
    auto toUnix = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return windowsPath;
    char* unix = toUnix(windowsPath.c_str());
    if (!unix) return windowsPath;
    std::string narrow = unix;
    // Wine allocates the returned name on the process heap, so the caller frees it there.
    HeapFree(GetProcessHeap(), 0, unix);
    return std::wstring(narrow.begin(), narrow.end());
}

// The extra text lands inside the single quotes directly after the database path, so it must bring
// its own leading semicolon, as in ";Key=1".
std::wstring SqliteDbParm(const std::wstring& windowsPath, const std::wstring& extra) {
    return L"ConnectString='Driver=SQLite3;Database=" + OdbcDatabasePath(windowsPath) + extra + L"'";
}

// The profile needs a full path, because the profile API looks for a bare file name in the Windows
// folder.
void WriteTraceProfile(const std::wstring& profile, const std::wstring& log) {
    const wchar_t* keys[][2] = {{L"LogFileName", log.c_str()}, {L"ShowDialog", L"0"}, {L"Timing", L"0"},
                                {L"SumTiming", L"0"}};
    for (auto& k : keys) WritePrivateProfileStringW(L"DBTrace", k[0], k[1], profile.c_str());
    // A call with all names null flushes cached profile data to the file, before qxrun reads it
    // from another process.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, profile.c_str());
}

// Replaces an existing file and writes the bytes as given, with no byte order mark and no line-end
// conversion.
void WriteScript(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::vector<std::string> MaskedLogLines(const std::wstring& logPath) {
    std::vector<std::string> lines = RawLines(logPath);
    for (auto& line : lines) {
        if (IsBlockPrefix(line)) line = "(BLOCK): " + line.substr(20);
        else if (line.compare(0, 3, "/* ") == 0) line = "/*DATE*/";
    }
    return lines;
}

// Reads the raw lines, since masking removes the addresses. The set rejects repeats while the
// vector keeps the order of first appearance.
std::vector<std::string> BlockAddresses(const std::wstring& logPath) {
    std::set<std::string> seen;
    std::vector<std::string> order;
    for (const auto& line : RawLines(logPath))
        if (IsBlockPrefix(line) && seen.insert(line.substr(1, 16)).second) order.push_back(line.substr(1, 16));
    return order;
}
