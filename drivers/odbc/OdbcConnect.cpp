// Connection requests of the ODBC driver: connect with the DBParm's
// "ConnectString", disconnect, commit and rollback, a changed DBParm, and the
// shutdown that frees the whole connection state. Relies on QXSHR's DBParm
// parsing and the ODBC driver manager.
#include <cwctype>
#include "drivers/odbc/OdbcDriver.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

// The value of one DBParm keyword, or nothing when the DBParm lacks it.
bool ReadDbParm(RequestBlock* block, const wchar_t* keyword, std::wstring* value) {
    void* list = nullptr;
    if (DBParmOpen(block, &list) < 0 || !list) return false;
    const wchar_t* text = nullptr;
    bool found = DBParmGet(block, list, keyword, &text) >= 0 && text;
    if (found) *value = text;
    DBParmClose(block, list);
    return found;
}

std::wstring Trimmed(const std::wstring& text) {
    size_t first = 0, last = text.size();
    while (first < last && iswspace(text[first])) ++first;
    while (last > first && iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// A DBParm value may still carry the quotes that kept its semicolons together.
std::wstring Unquoted(std::wstring text) {
    text = Trimmed(text);
    if (text.size() >= 2 && (text.front() == L'\'' || text.front() == L'"') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return text;
}

// Where the value of a key of the connect string (case ignored) lies, the
// blanks around it left out; false when the string does not name the key.
bool FindKey(const std::wstring& connect, const wchar_t* key, size_t* begin, size_t* end) {
    size_t start = 0;
    while (start <= connect.size()) {
        size_t stop = connect.find(L';', start);
        if (stop == std::wstring::npos) stop = connect.size();
        size_t equals = connect.find(L'=', start);
        if (equals < stop) {
            std::wstring name = Trimmed(connect.substr(start, equals - start));
            if (name.size() == TextLength(key) && EqualNoCase(name.c_str(), key, name.size())) {
                *begin = equals + 1;
                *end = stop;
                while (*begin < *end && iswspace(connect[*begin])) ++*begin;
                while (*end > *begin && iswspace(connect[*end - 1])) --*end;
                return true;
            }
        }
        start = stop + 1;
    }
    return false;
}

// A value of the connect string with its braces taken off.
std::wstring Unbraced(const std::wstring& value) {
    if (value.size() >= 2 && value.front() == L'{' && value.back() == L'}') return value.substr(1, value.size() - 2);
    return value;
}

// The value of a key of the connect string (case ignored), braces taken
// off; false when the string does not name the key.
bool KeyValue(const std::wstring& connect, const wchar_t* key, std::wstring* value) {
    size_t begin = 0, end = 0;
    if (!FindKey(connect, key, &begin, &end)) return false;
    if (value) *value = Unbraced(connect.substr(begin, end - begin));
    return true;
}

bool HasKey(const std::wstring& connect, const wchar_t* key) { return KeyValue(connect, key, nullptr); }

// Under Wine the SQLite driver and the driver manager are native
// libraries: a Windows path (C:\data\x.db, data\x.db) would be to them the
// name of a file in the current folder, made there as "C:\data\x.db". Such
// a path becomes the Unix path of that file; a Unix path or a plain name
// stays as it is, and so does every path on Windows. False for a Windows
// path whose folder does not exist, which has no Unix path.
bool NativePath(std::wstring* path) {
    typedef char*(__cdecl * UnixName)(const wchar_t*);
    auto toUnix = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const bool windowsPath = (path->size() >= 2 && iswalpha((*path)[0]) && (*path)[1] == L':') ||
                             path->find(L'\\') != std::wstring::npos;
    if (!toUnix || !windowsPath) return true;
    char* unixName = toUnix(path->c_str());
    if (!unixName) return false;
    int chars = MultiByteToWideChar(CP_UTF8, 0, unixName, -1, nullptr, 0);
    std::wstring native(size_t(chars > 0 ? chars : 1), L'\0');
    if (chars > 0) MultiByteToWideChar(CP_UTF8, 0, unixName, -1, &native[0], chars);
    native.resize(native.size() - 1);
    HeapFree(GetProcessHeap(), 0, unixName);
    *path = native;
    return true;
}

// The folder part of a path, for messages.
std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return path.substr(0, slash == std::wstring::npos ? 0 : slash);
}

// Database= of the connect string as the data source needs it (NativePath);
// false, with the error in the block, for one whose folder does not exist.
bool NativeDatabasePath(RequestBlock* block, std::wstring* connect) {
    size_t begin = 0, end = 0;
    if (!FindKey(*connect, L"Database", &begin, &end)) return true;
    const std::wstring given = Unbraced(connect->substr(begin, end - begin));
    std::wstring path = given;
    if (!NativePath(&path)) {
        ReportDriverError(block, L"Cannot open the database %s: its folder %s does not exist", given.c_str(),
                          FolderOf(given).c_str());
        return false;
    }
    if (path == given) return true;
    const bool braced = end - begin != given.size();
    connect->replace(begin, end - begin, braced ? L"{" + path + L"}" : path);
    return true;
}

// The attributes of a file or folder the data source names. Under Wine
// the SQLite driver is a native library and takes Unix paths, which Wine's
// own file names reach through its Unix-name conversion.
DWORD DataSourcePathAttributes(const std::wstring& name) {
    std::wstring path = name;
    if (!path.empty() && path[0] == L'/') {
        typedef wchar_t*(__cdecl * DosName)(const char*);
        auto toDos = reinterpret_cast<DosName>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
        if (toDos) {
            int bytes = WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
            std::string unix(size_t(bytes > 0 ? bytes : 1), '\0');
            WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, &unix[0], bytes, nullptr, nullptr);
            wchar_t* dos = toDos(unix.c_str());
            if (!dos) return INVALID_FILE_ATTRIBUTES;
            path = dos;
            HeapFree(GetProcessHeap(), 0, dos);
        }
    }
    return GetFileAttributesW(path.c_str());
}

bool FolderExists(const std::wstring& folder) {
    DWORD attributes = DataSourcePathAttributes(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A connect that failed on a database file says which file and, when its
// folder or the file itself (NoCreat=1 makes none) is missing, why; the
// data source's own words follow.
void ReportConnectFailure(RequestBlock* block, SQLHDBC dbc, const std::wstring& connect) {
    ReportOdbcError(block, SQL_HANDLE_DBC, dbc);
    // IMxxx, or a message of the driver manager itself (unixODBC's "Can't
    // open lib" comes as 01000): no driver was reached, so no file was tried.
    const bool managerError = OdbcState(SQL_HANDLE_DBC, dbc).compare(0, 2, L"IM") == 0 ||
                              wcsstr(block->MessageText, L"Driver Manager]") != nullptr;
    std::wstring database;
    if (managerError || !KeyValue(connect, L"Database", &database) || database.empty()) return;
    const std::wstring said = block->MessageText;
    const int32_t native = block->DbErrorCode;
    size_t slash = database.find_last_of(L"/\\");
    std::wstring folder = slash == std::wstring::npos ? L"" : database.substr(0, slash ? slash : 1);
    if (!folder.empty() && !FolderExists(folder))
        ReportDriverError(block, L"Cannot open the database %s: its folder %s does not exist (%s)",
                          database.c_str(), folder.c_str(), said.c_str());
    else if (DataSourcePathAttributes(database) == INVALID_FILE_ATTRIBUTES)
        ReportDriverError(block, L"Cannot open the database %s: it does not exist (%s)", database.c_str(),
                          said.c_str());
    else
        ReportDriverError(block, L"Cannot open the database %s: %s", database.c_str(), said.c_str());
    block->DbErrorCode = native;
}

// Adds KEY=value from a connection field. A value that could end the item
// and start another one is refused: a field must never add keys of its own.
bool AddKey(RequestBlock* block, std::wstring* connect, const wchar_t* key, const wchar_t* value,
            const wchar_t* field) {
    if (!IsPresent(value) || HasKey(*connect, key)) return true;
    if (wcspbrk(value, L";{}")) {
        ReportDriverError(block, L"The %s holds a character (; { }) that a connect string cannot carry", field);
        return false;
    }
    if (!connect->empty() && connect->back() != L';') *connect += L';';
    *connect += key;
    *connect += L'=';
    *connect += value;
    return true;
}

void FreeHandles(OdbcConnection* state) {
    if (state->Stmt) SQLFreeHandle(SQL_HANDLE_STMT, state->Stmt);
    // The driver manager's trace ends with the connection that asked for it.
    if (state->ManagerTrace)
        SQLSetConnectAttrW(state->Dbc, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_OFF),
                           SQL_IS_UINTEGER);
    state->ManagerTrace = false;
    if (state->Connected) SQLDisconnect(state->Dbc);
    if (state->Dbc) SQLFreeHandle(SQL_HANDLE_DBC, state->Dbc);
    if (state->Env) SQLFreeHandle(SQL_HANDLE_ENV, state->Env);
    state->Stmt = SQL_NULL_HSTMT;
    state->Dbc = SQL_NULL_HDBC;
    state->Env = SQL_NULL_HENV;
    state->Connected = false;
}

// "AutoCommit" in the DBParm: a non-zero number commits every statement by
// itself; otherwise the host's commit and rollback requests end transactions.
bool ApplyAutoCommit(RequestBlock* block, OdbcConnection* state) {
    std::wstring value;
    bool on = ReadDbParm(block, L"AutoCommit", &value) && DBParmToInt(value.c_str()) != 0;
    SQLULEN mode = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    SQLRETURN rc = SQLSetConnectAttrW(state->Dbc, SQL_ATTR_AUTOCOMMIT,
                                      reinterpret_cast<SQLPOINTER>(mode), SQL_IS_UINTEGER);
    if (OdbcOk(rc)) {
        // Switching it on commits what was under way.
        if (on) state->TransactionPending = false;
        state->AutoCommit = on;
        return true;
    }
    ReportOdbcError(block, SQL_HANDLE_DBC, state->Dbc);
    return false;
}

// "OdbcTraceFile" in the DBParm switches on the ODBC driver manager's own
// trace into that file (for comparing the two traces). The driver manager
// writes the connect string into it as it is, so a connection that names a
// password is refused the trace rather than have the password in the clear.
// False, with the error in the block, when the connection must not go on.
bool StartManagerTrace(RequestBlock* block, OdbcConnection* state, const std::wstring& connect) {
    std::wstring file;
    if (!ReadDbParm(block, L"OdbcTraceFile", &file) || Unquoted(file).empty()) return true;
    if (HasKey(connect, L"PWD") || HasKey(connect, L"PASSWORD")) {
        ReportDriverError(block, L"OdbcTraceFile cannot be used with a connect string that holds a "
                                 L"password: the driver manager's trace would write it in the clear");
        return false;
    }
    file = Unquoted(file);
    const std::wstring given = file;
    if (!NativePath(&file)) {
        ReportDriverError(block, L"OdbcTraceFile %s cannot be made: its folder %s does not exist", given.c_str(),
                          FolderOf(given).c_str());
        return false;
    }
    SQLSetConnectAttrW(state->Dbc, SQL_ATTR_TRACEFILE, const_cast<wchar_t*>(file.c_str()), SQL_NTS);
    SQLSetConnectAttrW(state->Dbc, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_ON), SQL_IS_UINTEGER);
    state->ManagerTrace = true;
    return true;
}

// Whether the connected data source calls itself name (case ignored).
bool DbmsNameIs(SQLHDBC dbc, const wchar_t* name) {
    SQLWCHAR text[64] = {};
    SQLSMALLINT length = 0;
    if (!OdbcOk(SQLGetInfoW(dbc, SQL_DBMS_NAME, text, sizeof text, &length))) return false;
    const auto* dbms = reinterpret_cast<const wchar_t*>(text);
    return TextLength(dbms) == TextLength(name) && EqualNoCase(dbms, name, TextLength(name));
}

}  // namespace

std::wstring BuildConnectString(RequestBlock* block) {
    std::wstring connect;
    if (!ReadDbParm(block, L"ConnectString", &connect) || Unquoted(connect).empty()) {
        ReportDriverError(block, L"The DBParm holds no ConnectString: nothing names the ODBC data source");
        return L"";
    }
    connect = Unquoted(connect);
    if (!AddKey(block, &connect, L"Database", block->DatabaseName, L"database name") ||
        !AddKey(block, &connect, L"UID", block->LogId, L"login id"))
        return L"";
    return NativeDatabasePath(block, &connect) ? connect : L"";
}

OdbcConnection* ConnectedState(RequestBlock* block) {
    auto* state = static_cast<OdbcConnection*>(block->DriverState);
    if (!state || !state->Connected) {
        ReportDriverError(block, L"Not connected: the request needs a connection first");
        return nullptr;
    }
    return state;
}

OdbcConnection* PreparedState(RequestBlock* block, const wchar_t* missing) {
    OdbcConnection* state = ConnectedState(block);
    if (state && !state->Prepared) {
        ReportDriverError(block, L"No statement is prepared %s", missing);
        return nullptr;
    }
    return state;
}

void OdbcConnect(RequestBlock* block) {
    auto* state = static_cast<OdbcConnection*>(block->DriverState);
    if (state && state->Connected) {
        ReportDriverError(block, L"Already connected: disconnect first");
        return;
    }
    std::wstring connect = BuildConnectString(block);
    if (connect.empty()) return;
    if (!state) {
        state = new OdbcConnection;
        block->DriverState = state;
    }
    if (!OdbcOk(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &state->Env))) {
        state->Env = SQL_NULL_HENV;
        ReportDriverError(block, L"The ODBC driver manager cannot be reached");
        return;
    }
    SQLSetEnvAttr(state->Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!OdbcOk(SQLAllocHandle(SQL_HANDLE_DBC, state->Env, &state->Dbc))) {
        state->Dbc = SQL_NULL_HDBC;
        ReportOdbcError(block, SQL_HANDLE_ENV, state->Env);
        FreeHandles(state);
        return;
    }
    if (!StartManagerTrace(block, state, connect)) {
        FreeHandles(state);
        return;
    }
    SQLRETURN rc = OdbcDriverConnect(block, state->Dbc, connect);
    if (!OdbcOk(rc)) {
        if (block->ReturnCode == 0) ReportConnectFailure(block, state->Dbc, connect);
        FreeHandles(state);
        return;
    }
    state->Connected = true;
    state->TransactionPending = false;
    state->TypesAreAffinities = DbmsNameIs(state->Dbc, L"SQLite");
    if (!ApplyAutoCommit(block, state) ||
        !OdbcOk(SQLAllocHandle(SQL_HANDLE_STMT, state->Dbc, &state->Stmt))) {
        if (block->ReturnCode == 0) ReportOdbcError(block, SQL_HANDLE_DBC, state->Dbc);
        state->Stmt = SQL_NULL_HSTMT;
        FreeHandles(state);
    }
}

void OdbcDisconnect(RequestBlock* block) {
    OdbcConnection* state = ConnectedState(block);
    if (!state) return;
    ResetStatement(state, block);
    // What the host did not commit is not kept: a disconnect ends the
    // transaction the way a failed host would expect, by rolling it back.
    SQLEndTran(SQL_HANDLE_DBC, state->Dbc, SQL_ROLLBACK);
    FreeHandles(state);
}

void OdbcEndTransaction(RequestBlock* block, SQLSMALLINT completion) {
    OdbcConnection* state = ConnectedState(block);
    if (!state) return;
    // An open cursor would hold the transaction; the host has read what it needs.
    if (state->Stmt) SQLFreeStmt(state->Stmt, SQL_CLOSE);
    EndRunningAlone(state);
    if (!OdbcOk(SQLEndTran(SQL_HANDLE_DBC, state->Dbc, completion)))
        ReportOdbcError(block, SQL_HANDLE_DBC, state->Dbc);
    else
        state->TransactionPending = false;
}

void OdbcNewDbParm(RequestBlock* block) {
    auto* state = static_cast<OdbcConnection*>(block->DriverState);
    // Before the connection there is nothing to change; connect reads the DBParm.
    if (state && state->Connected) ApplyAutoCommit(block, state);
}

void OdbcShutdown(RequestBlock* block) {
    auto* state = static_cast<OdbcConnection*>(block->DriverState);
    if (!state) return;
    ResetStatement(state, block);
    if (state->Connected) SQLEndTran(SQL_HANDLE_DBC, state->Dbc, SQL_ROLLBACK);
    FreeHandles(state);
    delete state;
    block->DriverState = nullptr;
}
