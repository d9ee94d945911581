// qxrun.exe: a command-line host that runs a SQL script through a database
// driver, traced ("TRACE ODBC") or direct ("ODBC"), and prints the results.
// Relies on QXSHR's host settings and pools, and on HostConnection.
#include <windows.h>
#include <memory>
#include <vector>
#include "apps/qxrun/CommandLine.h"
#include "apps/qxrun/FileNames.h"
#include "apps/qxrun/HostConnection.h"
#include "apps/qxrun/ScriptText.h"
#include "apps/qxrun/TraceLogCheck.h"
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"

namespace {

void Print(HANDLE handle, const std::wstring& text) {
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text.c_str(), DWORD(text.size()), &written, nullptr);
        return;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(bytes), '\0');
    if (bytes) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &utf8[0], bytes, nullptr, nullptr);
    WriteFile(handle, utf8.data(), DWORD(utf8.size()), &written, nullptr);
}
void Out(const std::wstring& text) { Print(GetStdHandle(STD_OUTPUT_HANDLE), text); }
void Err(const std::wstring& text) { Print(GetStdHandle(STD_ERROR_HANDLE), text); }

// The profile that carries --log to the trace: its DBTrace section wins over
// the registry, so the log lands where it was asked for. Written through the
// host runtime once it knows the file, which keeps any log name intact.
std::wstring LogProfileName() {
    wchar_t folder[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, folder);
    wchar_t name[64];
    wsprintfW(name, L"qxrun-%lu-%lu.ini", GetCurrentProcessId(), GetTickCount());
    return std::wstring(folder) + name;
}

void WriteLogProfile(const std::wstring& log) {
    ProfileWriteString(L"DBTrace", L"LogFileName", FullPath(log).c_str());
    ProfileWriteString(L"DBTrace", L"ShowDialog", L"0");
}

// An installed host has its product key, under which the trace dialog
// stores the options it was given; without the key OK would store nothing.
void EnsureProductKey() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Halvane\\Velmora\\25.0", 0, nullptr, 0,
                        KEY_READ, nullptr, &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    QxrunOptions options;
    std::wstring error;
    if (!ParseCommandLine(argc, argv, &options, &error)) {
        Err(L"qxrun: " + error + L"\n\n" + HelpText());
        return 2;
    }
    if (options.Help) {
        Out(HelpText());
        return 0;
    }
    std::wstring script;
    if (!ReadScriptFile(options.Script, &script, &error)) {
        Err(L"qxrun: cannot read the script " + options.Script + L": " + error + L"\n");
        return 2;
    }
    std::vector<std::wstring> statements = SplitStatements(script);

    std::wstring profile = options.Profile.empty() ? L"" : FullPath(FileOpenPath(options.Profile));
    if (!profile.empty() && !CheckProfile(profile, &error)) {
        Err(L"qxrun: " + error + L"\n");
        return 2;
    }
    std::wstring ownProfile = options.Log.empty() ? L"" : LogProfileName();
    if (!ownProfile.empty()) profile = ownProfile;
    wchar_t current[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, current);
    QxshrSettings settings{};
    settings.ProfilePath = profile.empty() ? nullptr : profile.c_str();
    settings.InitPath = current;    // the trace's default log: dbtrace.log here
    settings.DialogsSuppressed = options.Dialogs ? 0 : 1;
    QxshrConfigure(&settings);
    if (!ownProfile.empty()) WriteLogProfile(options.Log);
    if (options.Dialogs) EnsureProductKey();
    const bool traced = IsTracedDbms(options.Dbms);
    const std::wstring log = traced ? TraceLogPath(options.Log) : L"";
    if (!log.empty() && !CheckLogBeforeRun(log, &error)) {
        if (!ownProfile.empty()) DeleteFileW(ownProfile.c_str());
        Err(L"qxrun: " + error + L"\n");
        return 2;
    }
    const uint64_t logSizeBefore = log.empty() ? 0 : LogSizeBeforeRun(log);

    int status = 0;
    bool traceOff = false;
    std::wstring lastPrefix;   // the lines of the connection that sends the run's last request
    {
        std::vector<std::unique_ptr<HostConnection>> connections;
        for (int i = 0; i < options.Connections; ++i) {
            connections.push_back(std::make_unique<HostConnection>(options, i));
            if (!connections.back()->Bind(&error)) {
                Err(L"qxrun: " + error + L"\n");
                status = 2;
                break;
            }
            if (!connections.back()->Connect(&error)) {
                Out(L"CONNECT FAILED: " + error + L"\n");
                status = 2;
                break;
            }
        }
        for (size_t s = 0; status != 2 && s < statements.size(); ++s) {
            for (size_t c = 0; c < connections.size(); ++c) {
                std::wstring out;
                if (connections.size() > 1) out += L"[connection " + std::to_wstring(c + 1) + L"] ";
                out += L"[" + std::to_wstring(s + 1) + L"] " + statements[s] + L"\n";
                if (!connections[c]->RunStatement(statements[s], int(s + 1), &out)) status = 1;
                Out(out);
            }
        }
        for (size_t c = 0; status != 2 && c < connections.size(); ++c) {
            std::wstring out;
            if (!connections[c]->FinishScript(&out)) status = 1;
            Out(out);
        }
        for (auto& connection : connections) {
            std::wstring out;
            connection->Close(&out);
            if (!out.empty()) Out(out);
        }
        traceOff = !connections.empty() && connections.front()->TraceOutputOff();
        if (!connections.empty()) lastPrefix = connections.back()->LinePrefix();
    }
    if (!ownProfile.empty()) DeleteFileW(ownProfile.c_str());
    if (!log.empty() && status != 2 && !traceOff && !CheckLogAfterRun(log, logSizeBefore, lastPrefix, &error)) {
        Err(L"qxrun: " + error + L"\n");
        status = 2;
    }
    return status;
}
