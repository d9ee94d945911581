// The ODBC driver's own per-connection state and the operations of its
// source files. The state hangs from the request block's DriverState; the
// result-set list, its descriptors, names and value buffers belong to the
// driver and stay valid until the next prepare, catalog request, disconnect
// or shutdown of the connection. Relies on the host records and ODBC.
#pragma once
#include <windows.h>
#include <sql.h>
#include <sqlext.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "interface/HostRecords.h"
#include "interface/RequestBlock.h"

// One described column: what the host sees (descriptor and node) and where
// the fetched value lands.
struct OdbcColumn {
    std::wstring Name;
    std::wstring TypeName;          // the data source's own type name (dsntype)
    SQLSMALLINT SqlType = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    SQLSMALLINT CType = 0;          // how the value is read with SQLGetData
    int32_t Chars = 0;              // text columns: room for this many characters
    size_t MaxBytes = 0;            // binary columns: room for this many bytes
    bool TextFirst = false;         // read as text before the typed read (see OdbcResultSet.cpp)
    std::vector<uint8_t> Buffer;    // the host-visible value buffer; a long
                                    // value may move it (ValueBuffer follows)
    int32_t Indicator = 0;
    ColumnDescriptor Descriptor{};
    HostListNode Node{};
};

// One bound input parameter; its storage lives until the next prepare.
struct OdbcParameter {
    std::vector<uint8_t> Data;
    SQLLEN Indicator = 0;
};

struct OdbcConnection {
    SQLHENV Env = SQL_NULL_HENV;
    SQLHDBC Dbc = SQL_NULL_HDBC;
    SQLHSTMT Stmt = SQL_NULL_HSTMT;
    bool Connected = false;
    bool ManagerTrace = false;      // the driver manager's trace was switched on
    bool Prepared = false;          // a statement or a catalog result is under way
    bool Described = false;
    // The data source's column types are affinities (SQLite): an INTEGER or
    // SMALLINT column may hold any 64-bit integer, or text.
    bool TypesAreAffinities = false;
    bool AutoCommit = false;        // every statement commits itself
    // A statement ran since the last commit or rollback: the data source's
    // transaction is under way.
    bool TransactionPending = false;
    // The prepared statement cannot run inside a transaction (SQLite's
    // PRAGMA, VACUUM, ATTACH, DETACH) and was prepared with AutoCommit
    // switched on for it, until it has run.
    bool RunsAlone = false;
    std::vector<std::unique_ptr<OdbcColumn>> Columns;
    HostList ResultList{};
    std::vector<OdbcParameter> Parameters;
};

// Outcome helpers (OdbcDiagnostics.cpp).
void ClearOutcome(RequestBlock* block);
// ReturnCode -1 with a message of the driver's own.
void ReportDriverError(RequestBlock* block, const wchar_t* format, ...);
// ReturnCode -1, DbErrorCode and MessageText from the handle's diagnostics.
void ReportOdbcError(RequestBlock* block, SQLSMALLINT handleType, SQLHANDLE handle);
bool OdbcOk(SQLRETURN rc);
// The first diagnostic record's SQLSTATE ("" when none).
std::wstring OdbcState(SQLSMALLINT handleType, SQLHANDLE handle);

// Connection requests (OdbcConnect.cpp).
void OdbcConnect(RequestBlock* block);
void OdbcDisconnect(RequestBlock* block);
void OdbcEndTransaction(RequestBlock* block, SQLSMALLINT completion);
void OdbcNewDbParm(RequestBlock* block);
void OdbcShutdown(RequestBlock* block);
OdbcConnection* ConnectedState(RequestBlock* block);   // reports "not connected" itself
// The state of a connection with a statement or catalog result under way;
// null, with "No statement ..." and what is missing in the block, when none.
OdbcConnection* PreparedState(RequestBlock* block, const wchar_t* missing);
// The connect string from "ConnectString", completed with the block's
// database and login id; empty and an error in the block when it cannot be made.
std::wstring BuildConnectString(RequestBlock* block);

// The entry that carries a connect string or SQL text (OdbcTextRoute.cpp):
// the wide one, or under Wine, for texts its driver manager's wide entries
// would mangle, the narrow one in UTF-8. A text that no entry can carry is
// refused with SQL_ERROR and the reason in the block.
SQLRETURN OdbcDriverConnect(RequestBlock* block, SQLHDBC dbc, const std::wstring& connect);
SQLRETURN OdbcPrepareText(RequestBlock* block, SQLHSTMT stmt, const wchar_t* sql);
// Whether a catalog request's name can reach the driver whole (the wide
// catalog entries under Wine lose characters outside the Basic
// Multilingual Plane); false with the reason in the block.
bool OdbcCarriesName(RequestBlock* block, const wchar_t* name, const wchar_t* what);
// A column's name and shape, through the entry that brings the name back whole.
SQLRETURN OdbcDescribeColumn(SQLHSTMT stmt, SQLUSMALLINT index, std::wstring* name, SQLSMALLINT* sqlType,
                             SQLULEN* size, SQLSMALLINT* digits);

// Statement requests (OdbcStatement.cpp).
void OdbcPrepare(RequestBlock* block, bool withParameters);
void OdbcBindInputParameters(RequestBlock* block);
void OdbcExecute(RequestBlock* block);
void OdbcAffectedRows(RequestBlock* block);
void OdbcColumnCount(RequestBlock* block);
void OdbcCatalog(RequestBlock* block);
// Closes any open cursor and forgets the result set and parameters.
void ResetStatement(OdbcConnection* state, RequestBlock* block);
// AutoCommit off again after a statement that ran by itself.
void EndRunningAlone(OdbcConnection* state);

// Result sets (OdbcResultSet.cpp).
void OdbcDescribe(RequestBlock* block);
void OdbcFetchNext(RequestBlock* block);
bool DescribeColumns(RequestBlock* block, OdbcConnection* state);
void ForgetColumns(OdbcConnection* state, RequestBlock* block);
