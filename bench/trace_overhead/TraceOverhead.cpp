// Benchmark (prints figures, asserts nothing): the microseconds per request
// of one workload on a SQLite database, run four ways in one run: straight to
// QXODBC; through the trace module QXTRA writing its log; straight to QXODBC
// with the ODBC driver manager's own trace on; and the floor, straight to
// QXODBC plus the very bytes QXTRA wrote, in one plain WriteFile before and
// one after each request. Two more rows run the traced way in production
// mode: with a size bound small enough to roll every couple of thousand
// requests, and with the time of day on. It also prints the module's heap
// and pool blocks before and after the measured requests, which must not
// grow.
//
// With --processes P, P processes run the traced workload at once on one
// log; it prints the requests per second of all of them and whether the log
// came out whole (every line on a connection of the run or a banner, every
// connection with all of its lines, no timing text on another connection's
// line, no NUL, one byte-order mark).
//
// Arguments: [requests] | --processes P [requests per process].
// Relies on QXSHR's settings and pools, the request block, and Wine's
// wine_get_unix_file_name when present.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <utility>
#include <map>
#include <string>
#include <vector>
#include "interface/RequestBlock.h"
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"

namespace {

enum : uint32_t { Commit = 1, Connect = 3, Disconnect = 4, Execute = 5, Prepare = 21, Describe = 22,
                  FetchNext = 23, Shutdown = 219 };
constexpr int RequestsPerRound = 5;   // prepare, describe, execute, fetch, fetch end
// Where the request block of process number n of a shared-log run lies, so
// that the log's prefixes tell the processes apart.
constexpr uintptr_t BlockBase = 0x20000000000ull;

std::wstring UnixPath(const std::wstring& path) {
    typedef char* (__cdecl * ToUnix)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
    if (!unix) return path;
    std::string narrow = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return std::wstring(narrow.begin(), narrow.end());
}

DriverEntry Entry(const wchar_t* library, const char* name) {
    HMODULE module = LoadLibraryW(library);
    return module ? reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                  : nullptr;
}

// The floor's log: every request phase appends its share of the bytes that
// QXTRA wrote, with one plain write.
struct FloorLog {
    HANDLE File = INVALID_HANDLE_VALUE;
    std::string Bytes;           // what QXTRA wrote during its measured requests
    size_t PerPhase = 0;
    size_t Next = 0;
    void Write() {
        if (File == INVALID_HANDLE_VALUE || Bytes.empty()) return;
        if (Next + PerPhase > Bytes.size()) Next = 0;
        DWORD written = 0;
        WriteFile(File, Bytes.data() + Next, DWORD(PerPhase), &written, nullptr);
        Next += PerPhase;
    }
};

struct Connection {
    RequestBlock* Block;
    DriverEntry Entry;
    std::wstring DbParm;
    FloorLog* Floor = nullptr;

    Connection(DriverEntry entry, const wchar_t* dbms, const std::wstring& dbparm, uintptr_t at = 0)
        : Entry(entry), DbParm(dbparm) {
        Block = static_cast<RequestBlock*>(VirtualAlloc(reinterpret_cast<void*>(at), sizeof(RequestBlock),
                                                        MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        std::memset(Block, 0, sizeof *Block);
        wcsncpy(Block->DbmsText, dbms, 127);
        Block->DbParmText = DbParm.c_str();
        Block->MemoryPool = QxshrPoolCreate();
    }
    ~Connection() {
        QxshrPoolDestroy(Block->MemoryPool);
        VirtualFree(Block, 0, MEM_RELEASE);
    }
    int32_t Request(uint32_t command, const wchar_t* sql = nullptr) {
        Block->Command = command;
        Block->SqlText = sql;
        if (Floor) Floor->Write();
        Entry(Block);
        if (Floor) Floor->Write();
        return Block->ReturnCode;
    }
};

struct Figures {
    double Micros = -1;          // per request; negative on failure
    int64_t HeapGrowth = 0, PoolGrowth = 0;
};

// Rounds of the workload on one connection; with log, the measured rounds'
// share of it is kept in *written.
Figures Measure(DriverEntry entry, const wchar_t* dbms, const std::wstring& dbparm, int rounds,
                FloorLog* floor = nullptr, const std::wstring* log = nullptr, std::string* written = nullptr,
                uintptr_t at = 0, HANDLE start = nullptr) {
    Figures figures;
    Connection c(entry, dbms, dbparm, at);
    if (!c.Block || c.Request(Connect)) {
        fwprintf(stderr, L"connect failed: %ls\n", c.Block ? c.Block->MessageText : L"no block");
        return figures;
    }
    auto round = [&] {
        c.Request(Prepare, L"select id, name from item where id = 3");
        c.Request(Describe);
        c.Request(Execute);
        c.Request(FetchNext);
        return c.Request(FetchNext) == 1;
    };
    for (int i = 0; i < 20; ++i) round();   // warm caches and the log file
    if (start) WaitForSingleObject(start, 600000);
    WIN32_FILE_ATTRIBUTE_DATA before = {}, after = {};
    if (log) GetFileAttributesExW(log->c_str(), GetFileExInfoStandard, &before);
    c.Floor = floor;
    const int64_t heap = QxshrHeapBlocks(), pool = QxshrPoolBlocks();
    LARGE_INTEGER frequency, from, to;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&from);
    bool ok = true;
    for (int i = 0; i < rounds; ++i) ok = round() && ok;
    QueryPerformanceCounter(&to);
    figures.HeapGrowth = QxshrHeapBlocks() - heap;
    figures.PoolGrowth = QxshrPoolBlocks() - pool;
    c.Floor = nullptr;
    if (log && written) {
        // The measured requests' bytes, read back for the floor.
        GetFileAttributesExW(log->c_str(), GetFileExInfoStandard, &after);
        HANDLE file = CreateFileW(log->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        DWORD size = after.nFileSizeLow - before.nFileSizeLow, got = 0;
        written->assign(size, '\0');
        SetFilePointer(file, LONG(before.nFileSizeLow), nullptr, FILE_BEGIN);
        ReadFile(file, &(*written)[0], size, &got, nullptr);
        written->resize(got);
        CloseHandle(file);
    }
    c.Request(Commit);
    c.Request(Disconnect);
    c.Request(Shutdown);
    if (ok)
        figures.Micros =
            double(to.QuadPart - from.QuadPart) * 1e6 / double(frequency.QuadPart) / (rounds * RequestsPerRound);
    return figures;
}

// QXSHR's settings for a host whose profile sends the trace to log, with
// the further "DBTrace" options given as name=value pairs.
void ConfigureHost(const std::wstring& folder, const std::wstring& profile, const std::wstring& log,
                   std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> options = {}) {
    WritePrivateProfileStringW(L"DBTrace", L"LogFileName", log.c_str(), profile.c_str());
    WritePrivateProfileStringW(L"DBTrace", L"ShowDialog", L"0", profile.c_str());
    for (const auto& option : options) WritePrivateProfileStringW(L"DBTrace", option.first, option.second, profile.c_str());
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, profile.c_str());
    static std::wstring keptProfile, keptFolder;
    keptProfile = profile;
    keptFolder = folder;
    QxshrSettings settings{};
    settings.ProfilePath = keptProfile.c_str();
    settings.InitPath = keptFolder.c_str();
    settings.DialogsSuppressed = 1;
    QxshrConfigure(&settings);
}

std::wstring DbParm(const std::wstring& db) { return L"ConnectString='Driver=SQLite3;Database=" + UnixPath(db) + L"'"; }

bool MakeDatabase(DriverEntry driver, const std::wstring& db) {
    Connection setup(driver, L"ODBC", DbParm(db));
    if (setup.Request(Connect)) {
        fwprintf(stderr, L"connect failed: %ls\n", setup.Block->MessageText);
        return false;
    }
    for (const wchar_t* sql : {L"create table item (id integer, name varchar(20))",
                               L"insert into item values (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four')"}) {
        setup.Request(Prepare, sql);
        setup.Request(Execute);
    }
    setup.Request(Commit);
    setup.Request(Shutdown);
    return true;
}

// What the shared log shows: empty when it is whole, otherwise what is wrong.
std::string CheckSharedLog(const std::wstring& log, int processes, size_t linesPerProcess) {
    HANDLE file = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "no log";
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    std::wstring text(size_t(size.QuadPart / 2), L'\0');
    DWORD got = 0;
    ReadFile(file, &text[0], DWORD(text.size() * 2), &got, nullptr);
    CloseHandle(file);
    if (text.empty() || text[0] != 0xFEFF) return "no byte-order mark";
    std::map<std::wstring, size_t> lines;
    std::map<std::wstring, bool> timedLast;
    for (int p = 1; p <= processes; ++p) {
        wchar_t prefix[32];
        swprintf(prefix, 32, L"(%016llX): ", (unsigned long long)(BlockBase + (uintptr_t(p) << 24)));
        lines[prefix] = 0;
    }
    for (size_t at = 1; at < text.size();) {
        if (text.compare(at, 2, L"\r\n") != 0) return "text outside a line at character " + std::to_string(at);
        size_t end = text.find(L"\r\n", at + 2);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(at + 2, end - at - 2);
        at = end;
        if (line.find(L'\0') != std::wstring::npos) return "NUL in the log";
        if (line.find(L'\xFEFF') != std::wstring::npos) return "a second byte-order mark";
        if (line.compare(0, 2, L"/*") == 0 && line.size() == 55 && line.compare(53, 2, L"*/") == 0) continue;
        auto found = lines.find(line.substr(0, 20));
        if (found == lines.end()) return "a line on no connection of the run";
        // A line holds at most one timing text: a second one came from
        // another connection.
        const size_t first = line.find(L" MS)");
        const bool timed = first != std::wstring::npos;
        if (timed && line.find(L" MS)", first + 1) != std::wstring::npos) return "two timing texts on one line";
        // A timing text on a fresh line belongs to the connection's line
        // before it, which must have none of its own.
        if (line.compare(20, 2, L" (") == 0 && timed && line.size() == first + 4) {
            if (timedLast[found->first]) return "a fresh timing line after a line that has its timing";
            timedLast[found->first] = true;
            continue;
        }
        timedLast[found->first] = timed;
        ++found->second;
    }
    for (const auto& entry : lines)
        if (entry.second != linesPerProcess)
            return "a connection has " + std::to_string(entry.second) + " lines, not " + std::to_string(linesPerProcess);
    return "";
}

size_t PrefixedLines(const std::wstring& log) {
    HANDLE file = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    std::wstring text(size_t(size.QuadPart / 2), L'\0');
    DWORD got = 0;
    ReadFile(file, &text[0], DWORD(text.size() * 2), &got, nullptr);
    CloseHandle(file);
    size_t count = 0;
    for (size_t at = text.find(L"\r\n("); at != std::wstring::npos; at = text.find(L"\r\n(", at + 1)) ++count;
    return count;
}

std::wstring SelfPath() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// One process of a shared-log run.
int RunChild(int index, const std::wstring& folder, int rounds, const std::wstring& event) {
    std::wstring profile = folder + L"\\host" + std::to_wstring(index) + L".ini";
    ConfigureHost(folder, profile, folder + (index ? L"\\shared.log" : L"\\reference.log"));
    DriverEntry trace = Entry(L"QXTRA.dll", "TraceMainDispatcher");
    if (!trace) return 1;
    HANDLE start = event.empty() ? nullptr : OpenEventW(SYNCHRONIZE, FALSE, event.c_str());
    Figures f = Measure(trace, L"TRACE ODBC", DbParm(folder + L"\\bench.db"), rounds, nullptr, nullptr, nullptr,
                        BlockBase + (uintptr_t(index) << 24), start);
    return f.Micros > 0 ? 0 : 1;
}

bool Launch(const std::wstring& arguments, PROCESS_INFORMATION* info) {
    std::wstring program = SelfPath();
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    *info = {};
    return CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          info) != 0;
}

bool Finished(PROCESS_INFORMATION& info) {
    DWORD code = 1;
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code == 0;
}

int RunProcesses(const std::wstring& folder, int processes, int rounds) {
    // The reference process writes alone: how many lines one connection makes.
    PROCESS_INFORMATION info;
    std::wstring tail = L" \"" + folder + L"\" " + std::to_wstring(rounds);
    if (!Launch(L"--child 0" + tail + L" -", &info) || !Finished(info)) {
        fwprintf(stderr, L"the reference process failed\n");
        return 1;
    }
    size_t perProcess = PrefixedLines(folder + L"\\reference.log");
    std::wstring event = L"QxBenchStart-" + std::to_wstring(GetCurrentProcessId());
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    std::vector<PROCESS_INFORMATION> children;
    for (int p = 1; p <= processes; ++p)
        if (Launch(L"--child " + std::to_wstring(p) + tail + L" " + event, &info)) children.push_back(info);
    Sleep(500);   // every process connected and warm
    LARGE_INTEGER frequency, from, to;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&from);
    SetEvent(start);
    bool ok = int(children.size()) == processes;
    for (PROCESS_INFORMATION& child : children) ok = Finished(child) && ok;
    QueryPerformanceCounter(&to);
    CloseHandle(start);
    double seconds = double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
    std::string findings = CheckSharedLog(folder + L"\\shared.log", processes, perProcess);
    wprintf(L"%d processes x %d requests through QXTRA on one log, timing on\n", processes, rounds * RequestsPerRound);
    wprintf(L"%.0f requests per second in all (%.2f s; connect and warm-up not counted)\n",
            double(processes) * rounds * RequestsPerRound / seconds, seconds);
    wprintf(L"log: %hs\n", !ok ? "a process failed" : findings.empty() ? "whole" : findings.c_str());
    return ok && findings.empty() ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 6 && std::wstring(argv[1]) == L"--child") {
        std::wstring event = argv[5];
        return RunChild(_wtoi(argv[2]), argv[3], _wtoi(argv[4]), event == L"-" ? L"" : event);
    }
    int processes = 0;
    if (argc > 2 && std::wstring(argv[1]) == L"--processes") {
        processes = _wtoi(argv[2]);
        argv += 2;
        argc -= 2;
    }
    int requests = argc > 1 ? _wtoi(argv[1]) : 2000;
    int rounds = requests / RequestsPerRound > 0 ? requests / RequestsPerRound : 1;

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"qxtra-bench-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring db = folder + L"\\bench.db", log = folder + L"\\trace.log", profile = folder + L"\\host.ini";
    std::wstring managerLog = folder + L"\\odbc-manager.log", floorLog = folder + L"\\floor.log";
    ConfigureHost(folder, profile, log);

    DriverEntry driver = Entry(L"QXODBC.dll", "QXDriverEntry");
    DriverEntry trace = Entry(L"QXTRA.dll", "TraceMainDispatcher");
    if (!driver || !trace) {
        fwprintf(stderr, L"QXODBC.dll or QXTRA.dll not found next to the benchmark\n");
        return 1;
    }
    if (!MakeDatabase(driver, db)) return 1;
    std::wstring dbparm = DbParm(db);

    int status = 0;
    if (processes > 0) {
        status = RunProcesses(folder, processes, rounds);
    } else {
        // Each way runs three times, the ways taking turns, and the fastest
        // run of each counts: the machine's noise only ever adds time.
        Figures direct, traced, manager, floored, rolling, stamped;
        // The production rows: a bound that rolls every couple of thousand
        // requests (about 250 bytes each), and the time of day on.
        const std::wstring rollingLog = folder + L"\\rolling.log", stampedLog = folder + L"\\stamped.log";
        const std::wstring rollingProfile = folder + L"\\rolling.ini", stampedProfile = folder + L"\\stamped.ini";
        auto keepFastest = [](Figures* best, const Figures& run) {
            if (run.Micros <= 0) best->Micros = -1e9;   // a failed run fails the way
            else if (best->Micros < 0 && best->Micros > -1e9) *best = run;
            else if (run.Micros < best->Micros) best->Micros = run.Micros;
            best->HeapGrowth = run.HeapGrowth > best->HeapGrowth ? run.HeapGrowth : best->HeapGrowth;
            best->PoolGrowth = run.PoolGrowth > best->PoolGrowth ? run.PoolGrowth : best->PoolGrowth;
        };
        std::string written;
        FloorLog floor;
        floor.File = CreateFileW(floorLog.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_ALWAYS, 0x08000080, nullptr);
        for (int turn = 0; turn < 3; ++turn) {
            keepFastest(&direct, Measure(driver, L"ODBC", dbparm, rounds));
            keepFastest(&traced, Measure(trace, L"TRACE ODBC", dbparm, rounds, nullptr, &log,
                                         turn == 0 ? &written : nullptr));
            keepFastest(&manager,
                        Measure(driver, L"ODBC", dbparm + L",OdbcTraceFile='" + UnixPath(managerLog) + L"'", rounds));
            if (turn == 0) {
                floor.Bytes = written;
                floor.PerPhase = written.size() / (size_t(rounds) * RequestsPerRound * 2) & ~size_t(1);
            }
            keepFastest(&floored, Measure(driver, L"ODBC", dbparm, rounds, &floor));
            ConfigureHost(folder, rollingProfile, rollingLog, {{L"MaxLogSizeKB", L"512"}, {L"LogFilesKept", L"2"}});
            keepFastest(&rolling, Measure(trace, L"TRACE ODBC", dbparm, rounds));
            ConfigureHost(folder, stampedProfile, stampedLog, {{L"TimeOfDay", L"1"}});
            keepFastest(&stamped, Measure(trace, L"TRACE ODBC", dbparm, rounds));
            ConfigureHost(folder, profile, log);
        }
        CloseHandle(floor.File);
        if (direct.Micros <= 0 || traced.Micros <= 0 || manager.Micros <= 0 || floored.Micros <= 0 ||
            rolling.Micros <= 0 || stamped.Micros <= 0) {
            fwprintf(stderr, L"a run failed\n");
            status = 1;
        } else {
            const double qxtra = traced.Micros - direct.Micros, odbc = manager.Micros - direct.Micros,
                         bottom = floored.Micros - direct.Micros;
            wprintf(L"workload: %d requests (prepare, describe, execute, fetch, fetch end) on SQLite, "
                    L"%.0f bytes of log per request\n",
                    rounds * RequestsPerRound, double(written.size()) / (rounds * RequestsPerRound));
            wprintf(L"direct to QXODBC              %8.2f us/request\n", direct.Micros);
            wprintf(L"through QXTRA (trace log)     %8.2f us/request  %6.2f x direct\n", traced.Micros,
                    traced.Micros / direct.Micros);
            wprintf(L"ODBC driver manager trace     %8.2f us/request  %6.2f x direct\n", manager.Micros,
                    manager.Micros / direct.Micros);
            wprintf(L"floor (same bytes, 2 writes)  %8.2f us/request  %6.2f x direct\n", floored.Micros,
                    floored.Micros / direct.Micros);
            wprintf(L"QXTRA, rolling at 512 KB      %8.2f us/request  %6.2f x direct\n", rolling.Micros,
                    rolling.Micros / direct.Micros);
            wprintf(L"QXTRA, time of day on         %8.2f us/request  %6.2f x direct\n", stamped.Micros,
                    stamped.Micros / direct.Micros);
            wprintf(L"trace cost per request: QXTRA %.2f us, driver manager %.2f us, floor %.2f us\n", qxtra, odbc,
                    bottom);
            wprintf(L"QXTRA / manager %.2f, QXTRA / floor %.2f\n", qxtra / odbc, qxtra / bottom);
            wprintf(L"QXTRA heap blocks %+lld, pool blocks %+lld over the measured requests\n",
                    (long long)traced.HeapGrowth, (long long)traced.PoolGrowth);
        }
    }
    // Nothing of the run stays behind (the logs grow with every request).
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
    return status;
}
