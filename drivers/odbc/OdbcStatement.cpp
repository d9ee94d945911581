// Statement requests of the ODBC driver: prepare (with or without input
// parameters), binding the host's input parameters with SQLBindParameter,
// execute, the affected-row and column counts, and the catalog requests whose
// results are then described and fetched like a select. The SQL text is the
// host's statement and runs as given; values only ever travel as bound
// parameters. Relies on the host records, OLE Automation decimals and ODBC.
#include <cstring>
#include <cwctype>
#include "drivers/odbc/OdbcDriver.h"
#include "drivers/odbc/OdbcValueText.h"
#include "interface/CommandTable.h"
#include <oleauto.h>
#include "qxtra/host/WideText.h"

namespace {

const SQLWCHAR* Sql(const wchar_t* text) { return reinterpret_cast<const SQLWCHAR*>(text); }
SQLWCHAR* SqlArg(const wchar_t* text) { return const_cast<SQLWCHAR*>(Sql(text)); }

template <typename T>
void Store(OdbcParameter* parameter, const T& value) {
    parameter->Data.resize(sizeof(T));
    std::memcpy(parameter->Data.data(), &value, sizeof(T));
}

struct BindShape {
    SQLSMALLINT CType;
    SQLSMALLINT SqlType;
    SQLULEN Size;
    SQLSMALLINT Digits;
};

// Copies one host parameter into driver storage and says how ODBC sees it.
// False (with an error in the block) for a type the driver cannot bind.
bool CopyParameter(RequestBlock* block, const InputParameter& input, int index,
                   OdbcParameter* parameter, BindShape* shape) {
    bool isNull = input.Indicator < 0;
    if (!isNull && !input.Value) {
        ReportDriverError(block, L"Input parameter %d (%s) has no value", index, input.Id);
        return false;
    }
    switch (input.TypeCode) {
    case QxChar: case QxVChar: case QxLongString: {
        const wchar_t* text = isNull ? L"" : static_cast<const wchar_t*>(input.Value);
        size_t chars = TextLength(text);
        parameter->Data.resize((chars + 1) * sizeof(wchar_t));
        std::memcpy(parameter->Data.data(), text, (chars + 1) * sizeof(wchar_t));
        parameter->Indicator = SQLLEN(chars * sizeof(wchar_t));
        *shape = {SQL_C_WCHAR, SQL_WVARCHAR, chars ? SQLULEN(chars) : 1, 0};
        break;
    }
    case QxLong: case QxLong22:
        Store(parameter, isNull ? int32_t(0) : *static_cast<const int32_t*>(input.Value));
        *shape = {SQL_C_SLONG, SQL_INTEGER, 10, 0};
        break;
    case QxULong:
        // Unsigned values travel in the next wider signed type, which every
        // data source converts without taking the top bit for a sign.
        Store(parameter, isNull ? int64_t(0) : int64_t(*static_cast<const uint32_t*>(input.Value)));
        *shape = {SQL_C_SBIGINT, SQL_BIGINT, 19, 0};
        break;
    case QxInt:
        Store(parameter, isNull ? int16_t(0) : *static_cast<const int16_t*>(input.Value));
        *shape = {SQL_C_SSHORT, SQL_SMALLINT, 5, 0};
        break;
    case QxUInt:
        Store(parameter, isNull ? int32_t(0) : int32_t(*static_cast<const uint16_t*>(input.Value)));
        *shape = {SQL_C_SLONG, SQL_INTEGER, 10, 0};
        break;
    case QxFloat:
        Store(parameter, isNull ? 0.0 : *static_cast<const double*>(input.Value));
        *shape = {SQL_C_DOUBLE, SQL_DOUBLE, 15, 0};
        break;
    case QxDecimal: {
        // The host's DECIMAL is OLE Automation's; the data source gets its text.
        DECIMAL value{};
        if (!isNull) std::memcpy(&value, input.Value, sizeof value);
        BSTR text = nullptr;
        bool valid = value.scale <= 28 && (value.sign == 0 || value.sign == DECIMAL_NEG);
        if (!valid || FAILED(VarBstrFromDec(&value, LOCALE_INVARIANT, 0, &text))) {
            ReportDriverError(block, L"Input parameter %d (%s) holds no valid DECIMAL", index, input.Id);
            return false;
        }
        size_t chars = SysStringLen(text);
        parameter->Data.resize((chars + 1) * sizeof(wchar_t));
        std::memcpy(parameter->Data.data(), text, (chars + 1) * sizeof(wchar_t));
        SysFreeString(text);
        parameter->Indicator = SQLLEN(chars * sizeof(wchar_t));
        *shape = {SQL_C_WCHAR, SQL_DECIMAL, 38, SQLSMALLINT(value.scale)};
        break;
    }
    case QxTime: {
        // A time of day alone: the record's date fields mean nothing here.
        SQL_TIME_STRUCT time{};
        if (!isNull) {
            const auto* value = static_cast<const DateTimeValue*>(input.Value);
            if (!ValidDateTime(*value, DateTimeKind::Time)) {
                ReportDriverError(block, L"Input parameter %d (%s) holds no valid time", index, input.Id);
                return false;
            }
            time.hour = value->Hour;
            time.minute = value->Minute;
            time.second = value->Second;
        }
        Store(parameter, time);
        *shape = {SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0};
        break;
    }
    case QxDate: {
        // A date alone, as the data source writes one ("2024-12-31"): as a
        // timestamp it would be stored with a time of day, and a comparison
        // with a date literal would no longer find it.
        SQL_DATE_STRUCT date{};
        if (!isNull) {
            const auto* value = static_cast<const DateTimeValue*>(input.Value);
            if (!ValidDateTime(*value, DateTimeKind::Date)) {
                ReportDriverError(block, L"Input parameter %d (%s) holds no valid date", index, input.Id);
                return false;
            }
            date.year = SQLSMALLINT(value->Year + 1900);
            date.month = SQLUSMALLINT(value->Month + 1);
            date.day = value->Day;
        }
        Store(parameter, date);
        *shape = {SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0};
        break;
    }
    case QxDateTime: {
        SQL_TIMESTAMP_STRUCT stamp{};
        if (!isNull) {
            const auto* value = static_cast<const DateTimeValue*>(input.Value);
            if (!ValidDateTime(*value, DateTimeKind::Timestamp)) {
                ReportDriverError(block, L"Input parameter %d (%s) holds no valid date", index, input.Id);
                return false;
            }
            stamp.year = SQLSMALLINT(value->Year + 1900);
            stamp.month = SQLUSMALLINT(value->Month + 1);
            stamp.day = value->Day;
            stamp.hour = value->Hour;
            stamp.minute = value->Minute;
            stamp.second = value->Second;
            stamp.fraction = SQLUINTEGER(value->Microseconds) * 1000;
        }
        Store(parameter, stamp);
        *shape = {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6};
        break;
    }
    default:
        ReportDriverError(block, L"Input parameter %d (%s) has data type %d, which QXODBC cannot bind",
                          index, input.Id, int(input.TypeCode));
        return false;
    }
    if (isNull) parameter->Indicator = SQL_NULL_DATA;
    else if (shape->CType != SQL_C_WCHAR) parameter->Indicator = 0;
    return true;
}

// Binds the RequestRecord list of the block, in list order, to markers 1..n.
bool BindParameters(RequestBlock* block, OdbcConnection* state) {
    SQLFreeStmt(state->Stmt, SQL_RESET_PARAMS);
    state->Parameters.clear();
    auto* list = static_cast<HostList*>(block->RequestRecord);
    if (!list || list->Count <= 0) return true;

    std::vector<const InputParameter*> inputs;
    for (HostListNode* node = list->Head; node && node->Element; node = node->Next) {
        inputs.push_back(static_cast<const InputParameter*>(node->Element));
        if (node == list->Tail) break;
    }
    // All storage first: ODBC keeps the addresses until execute.
    state->Parameters.resize(inputs.size());
    std::vector<BindShape> shapes(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!CopyParameter(block, *inputs[i], int(i + 1), &state->Parameters[i], &shapes[i])) return false;
    for (size_t i = 0; i < inputs.size(); ++i) {
        OdbcParameter& p = state->Parameters[i];
        SQLRETURN rc = SQLBindParameter(state->Stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, shapes[i].CType,
                                        shapes[i].SqlType, shapes[i].Size, shapes[i].Digits, p.Data.data(),
                                        SQLLEN(p.Data.size()), &p.Indicator);
        if (!OdbcOk(rc)) {
            ReportOdbcError(block, SQL_HANDLE_STMT, state->Stmt);
            return false;
        }
    }
    return true;
}

const wchar_t* Text(const void* text) { return static_cast<const wchar_t*>(text); }

// SQLite refuses these inside a transaction (VACUUM, ATTACH, DETACH) or
// lets them do nothing there (PRAGMA foreign_keys); with AutoCommit off
// its ODBC driver begins one before every statement.
bool RunsOutsideTransactions(const wchar_t* sql) {
    while (iswspace(*sql)) ++sql;
    for (const wchar_t* word : {L"PRAGMA", L"VACUUM", L"ATTACH", L"DETACH"}) {
        size_t n = TextLength(word);
        if (EqualNoCase(sql, word, n) && !iswalnum(sql[n]) && sql[n] != L'_') return true;
    }
    return false;
}

void SetAutoCommit(OdbcConnection* state, bool on) {
    SQLSetConnectAttrW(state->Dbc, SQL_ATTR_AUTOCOMMIT,
                       reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
}


}  // namespace

void EndRunningAlone(OdbcConnection* state) {
    if (!state->RunsAlone) return;
    state->RunsAlone = false;
    SetAutoCommit(state, false);
}

void ResetStatement(OdbcConnection* state, RequestBlock* block) {
    if (state->Stmt) {
        SQLFreeStmt(state->Stmt, SQL_CLOSE);
        SQLFreeStmt(state->Stmt, SQL_RESET_PARAMS);
    }
    EndRunningAlone(state);
    state->Parameters.clear();
    state->Prepared = false;
    ForgetColumns(state, block);
}


void OdbcPrepare(RequestBlock* block, bool withParameters) {
    OdbcConnection* state = ConnectedState(block);
    if (!state) return;
    ResetStatement(state, block);
    if (!IsPresent(Text(block->SqlText))) {
        ReportDriverError(block, L"The statement to prepare is empty");
        return;
    }
    // Such a statement runs by itself when nothing is under way, so that it
    // takes effect; the driver ties a statement to its transaction when it
    // is prepared. Otherwise the data source says why it cannot run.
    if (state->TypesAreAffinities && !state->AutoCommit && !state->TransactionPending &&
        RunsOutsideTransactions(Text(block->SqlText))) {
        SQLEndTran(SQL_HANDLE_DBC, state->Dbc, SQL_COMMIT);   // nothing of the host's is in it
        SetAutoCommit(state, true);
        state->RunsAlone = true;
    }
    if (!OdbcOk(OdbcPrepareText(block, state->Stmt, Text(block->SqlText)))) {
        if (block->ReturnCode == 0) ReportOdbcError(block, SQL_HANDLE_STMT, state->Stmt);
        return;
    }
    state->Prepared = true;
    if (withParameters) BindParameters(block, state);
}

void OdbcBindInputParameters(RequestBlock* block) {
    OdbcConnection* state = PreparedState(block, L"to bind values to");
    if (!state) return;
    SQLFreeStmt(state->Stmt, SQL_CLOSE);
    BindParameters(block, state);
}

void OdbcExecute(RequestBlock* block) {
    OdbcConnection* state = PreparedState(block, L"to execute");
    if (!state) return;
    SQLFreeStmt(state->Stmt, SQL_CLOSE);
    SQLRETURN rc = SQLExecute(state->Stmt);
    if (!state->RunsAlone && !state->AutoCommit) state->TransactionPending = true;
    // SQL_NO_DATA: a searched update or delete that touched no row.
    if (!OdbcOk(rc) && rc != SQL_NO_DATA) ReportOdbcError(block, SQL_HANDLE_STMT, state->Stmt);
}

void OdbcAffectedRows(RequestBlock* block) {
    OdbcConnection* state = ConnectedState(block);
    if (!state) return;
    block->ResultValue = 0;
    SQLLEN rows = 0;
    if (!OdbcOk(SQLRowCount(state->Stmt, &rows))) {
        ReportOdbcError(block, SQL_HANDLE_STMT, state->Stmt);
        return;
    }
    block->ResultValue = int64_t(rows);
}

void OdbcColumnCount(RequestBlock* block) {
    OdbcConnection* state = ConnectedState(block);
    if (!state) return;
    block->ResultValue = 0;
    SQLSMALLINT count = 0;
    if (state->Prepared && !OdbcOk(SQLNumResultCols(state->Stmt, &count))) {
        ReportOdbcError(block, SQL_HANDLE_STMT, state->Stmt);
        return;
    }
    block->ResultValue = count;
}

// The catalog functions take names as search patterns, in which "_" and
// "%" match any character: escaped with the data source's escape character
// (none: 0), a name means only the table or owner of that very name.
wchar_t PatternEscape(SQLHDBC dbc) {
    SQLWCHAR escape[8] = {};
    SQLSMALLINT length = 0;
    return OdbcOk(SQLGetInfoW(dbc, SQL_SEARCH_PATTERN_ESCAPE, escape, sizeof escape, &length))
               ? wchar_t(escape[0])
               : L'\0';
}

std::wstring LiteralPattern(wchar_t escape, const wchar_t* name) {
    std::wstring literal;
    for (const wchar_t* at = name; *at; ++at) {
        if (escape && (*at == L'_' || *at == L'%' || *at == escape)) literal += escape;
        literal += *at;
    }
    return literal;
}

// DatabaseInfo: every table and view; TableInfo: the tables named by SqlText
// (and OwnerName); ColumnsInfo: the columns of the table SqlText. The result
// is a result set.
void OdbcCatalog(RequestBlock* block) {
    OdbcConnection* state = ConnectedState(block);
    if (!state) return;
    ResetStatement(state, block);
    const bool named = IsPresent(Text(block->SqlText));
    const bool owned = IsPresent(block->OwnerName);
    const wchar_t escape = PatternEscape(state->Dbc);
    const std::wstring tableName = named ? LiteralPattern(escape, Text(block->SqlText)) : L"";
    const std::wstring ownerName = owned ? LiteralPattern(escape, block->OwnerName) : L"";
    const wchar_t* table = named ? tableName.c_str() : nullptr;
    const wchar_t* owner = owned ? ownerName.c_str() : nullptr;
    if (block->Command != QxCommand::DatabaseInfo && !table) {
        ReportDriverError(block, L"The request names no table");
        return;
    }
    if (!OdbcCarriesName(block, table, L"table name") || !OdbcCarriesName(block, owner, L"owner name")) return;
    SQLSMALLINT ownerLength = owner ? SQL_NTS : 0;
    SQLSMALLINT tableLength = table ? SQL_NTS : 0;
    SQLRETURN rc;
    if (block->Command == QxCommand::ColumnsInfo)
        rc = SQLColumnsW(state->Stmt, nullptr, 0, SqlArg(owner), ownerLength, SqlArg(table), tableLength,
                         nullptr, 0);
    else
        rc = SQLTablesW(state->Stmt, nullptr, 0, SqlArg(owner), ownerLength,
                        SqlArg(block->Command == QxCommand::TableInfo ? table : nullptr),
                        block->Command == QxCommand::TableInfo ? tableLength : 0,
                        SqlArg(L"TABLE,VIEW"), SQL_NTS);
    if (!OdbcOk(rc)) {
        ReportOdbcError(block, SQL_HANDLE_STMT, state->Stmt);
        return;
    }
    state->Prepared = true;
    if (!state->AutoCommit) state->TransactionPending = true;
}
