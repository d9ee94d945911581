// Benchmark (prints figures, asserts nothing): the microseconds per request
// of one workload on a SQLite database, run three ways: straight to QXODBC,
// through the trace module QXTRA writing its log, and straight to QXODBC with
// the ODBC driver manager's own trace on. Relies on QXSHR's settings and
// pools, the request block, and Wine's wine_get_unix_file_name when present.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>
#include "qxtra/context/RequestBlock.h"
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"

namespace {

enum : uint32_t { Commit = 1, Connect = 3, Disconnect = 4, Execute = 5, Prepare = 21, Describe = 22,
                  FetchNext = 23, Shutdown = 219 };
constexpr int RequestsPerRound = 5;   // prepare, describe, execute, fetch, fetch end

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

struct Connection {
    RequestBlock Block;
    DriverEntry Entry;
    std::wstring DbParm;

    Connection(DriverEntry entry, const wchar_t* dbms, const std::wstring& dbparm) : Entry(entry), DbParm(dbparm) {
        std::memset(&Block, 0, sizeof Block);
        wcsncpy(Block.DbmsText, dbms, 127);
        Block.DbParmText = DbParm.c_str();
        Block.MemoryPool = QxshrPoolCreate();
    }
    ~Connection() { QxshrPoolDestroy(Block.MemoryPool); }
    int32_t Request(uint32_t command, const wchar_t* sql = nullptr) {
        Block.Command = command;
        Block.SqlText = sql;
        Entry(&Block);
        return Block.ReturnCode;
    }
};

// Microseconds per request of rounds of the workload; negative on failure.
double Measure(DriverEntry entry, const wchar_t* dbms, const std::wstring& dbparm, int rounds) {
    Connection c(entry, dbms, dbparm);
    if (c.Request(Connect)) {
        fwprintf(stderr, L"connect failed: %ls\n", c.Block.MessageText);
        return -1;
    }
    auto round = [&] {
        c.Request(Prepare, L"select id, name from item where id = 3");
        c.Request(Describe);
        c.Request(Execute);
        c.Request(FetchNext);
        return c.Request(FetchNext) == 1;
    };
    for (int i = 0; i < 20; ++i) round();   // warm caches and the log file
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    bool ok = true;
    for (int i = 0; i < rounds; ++i) ok = round() && ok;
    QueryPerformanceCounter(&end);
    c.Request(Commit);
    c.Request(Disconnect);
    c.Request(Shutdown);
    if (!ok) return -1;
    return double(end.QuadPart - start.QuadPart) * 1e6 / double(frequency.QuadPart) / (rounds * RequestsPerRound);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int requests = argc > 1 ? _wtoi(argv[1]) : 2000;
    int rounds = requests / RequestsPerRound > 0 ? requests / RequestsPerRound : 1;

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"qxtra-bench-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring db = folder + L"\\bench.db", log = folder + L"\\trace.log", profile = folder + L"\\host.ini";
    std::wstring managerLog = folder + L"\\odbc-manager.log";
    WritePrivateProfileStringW(L"DBTrace", L"LogFileName", log.c_str(), profile.c_str());
    WritePrivateProfileStringW(L"DBTrace", L"ShowDialog", L"0", profile.c_str());
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, profile.c_str());
    QxshrSettings settings{};
    settings.ProfilePath = profile.c_str();
    settings.InitPath = folder.c_str();
    settings.DialogsSuppressed = 1;
    QxshrConfigure(&settings);

    DriverEntry driver = Entry(L"QXODBC.dll", "QXDriverEntry");
    DriverEntry trace = Entry(L"QXTRA.dll", "TraceMainDispatcher");
    if (!driver || !trace) {
        fwprintf(stderr, L"QXODBC.dll or QXTRA.dll not found next to the benchmark\n");
        return 1;
    }
    std::wstring dbparm = L"ConnectString='Driver=SQLite3;Database=" + UnixPath(db) + L"'";
    {
        Connection setup(driver, L"ODBC", dbparm);
        const wchar_t* statements[] = {
            L"create table item (id integer, name varchar(20))",
            L"insert into item values (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four')",
        };
        if (setup.Request(Connect)) {
            fwprintf(stderr, L"connect failed: %ls\n", setup.Block.MessageText);
            return 1;
        }
        for (const wchar_t* sql : statements) {
            setup.Request(Prepare, sql);
            setup.Request(Execute);
        }
        setup.Request(Commit);
        setup.Request(Shutdown);
    }

    double direct = Measure(driver, L"ODBC", dbparm, rounds);
    double traced = Measure(trace, L"TRACE ODBC", dbparm, rounds);
    double manager = Measure(driver, L"ODBC", dbparm + L",OdbcTraceFile='" + UnixPath(managerLog) + L"'", rounds);
    if (direct <= 0 || traced <= 0 || manager <= 0) {
        fwprintf(stderr, L"a run failed\n");
        return 1;
    }
    wprintf(L"workload: %d requests (prepare, describe, execute, fetch, fetch end) on SQLite\n",
            rounds * RequestsPerRound);
    wprintf(L"direct to QXODBC              %8.2f us/request\n", direct);
    wprintf(L"through QXTRA (trace log)     %8.2f us/request  %6.2f x direct\n", traced, traced / direct);
    wprintf(L"ODBC driver manager trace     %8.2f us/request  %6.2f x direct\n", manager, manager / direct);
    wprintf(L"trace cost per request: QXTRA %.2f us, driver manager %.2f us (QXTRA / manager %.2f)\n",
            traced - direct, manager - direct, (traced - direct) / (manager - direct));
    // Nothing of the run stays behind (the logs grow with every request).
    for (const std::wstring& file : {db, log, profile, managerLog}) DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
    return 0;
}
