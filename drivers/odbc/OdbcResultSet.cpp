// Result sets of the ODBC driver: describe turns the columns of the prepared
// statement (or catalog result) into the host's ColumnDescriptor list with a
// value buffer and an indicator each; fetch next reads one row into them.
// A text longer than its buffer is cut and the fetch answers 2; a value the
// data source cannot convert gets the indicator -2. Relies on the host
// records, OLE Automation decimals and ODBC.
#include <cstring>
#include "drivers/odbc/OdbcDriver.h"
#include <oleauto.h>
#include "drivers/odbc/OdbcValueText.h"
#include "qxtra/host/WideText.h"

namespace {

// Room for a text column whose size the data source does not bound (TEXT,
// LONG VARCHAR): longer values are cut and reported as truncated.
constexpr SQLULEN UnboundedTextChars = 8000;
// Room for the character form of a number, date or time.
constexpr size_t ValueTextChars = 128;

bool NameBegins(const std::wstring& name, const wchar_t* prefix) {
    size_t n = TextLength(prefix);
    return name.size() >= n && EqualNoCase(name.c_str(), prefix, n);
}

// The host's data type code, the C type of the read and the buffer size.
void MapColumnType(OdbcColumn* column) {
    SQLULEN chars = column->Size == 0 || column->Size > UnboundedTextChars ? UnboundedTextChars : column->Size;
    int32_t code = QxVChar;
    SQLSMALLINT cType = SQL_C_WCHAR;
    size_t bytes = 0;
    switch (column->SqlType) {
    case SQL_INTEGER:
        code = QxLong; cType = SQL_C_LONG; bytes = sizeof(int32_t);
        break;
    case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIT:
        code = QxInt; cType = SQL_C_SHORT; bytes = sizeof(int16_t);
        break;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
        code = QxFloat; cType = SQL_C_DOUBLE; bytes = sizeof(double);
        break;
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_BIGINT:
        // A 64-bit integer does not fit a LONG buffer; a DECIMAL holds it exactly.
        code = QxDecimal; cType = SQL_C_WCHAR; bytes = sizeof(DecimalValue);
        break;
    case SQL_TYPE_DATE: case SQL_DATE:
        code = QxDate; cType = SQL_C_TYPE_TIMESTAMP; bytes = sizeof(DateTimeValue);
        break;
    case SQL_TYPE_TIME: case SQL_TIME:
        code = QxTime; cType = SQL_C_TYPE_TIME; bytes = sizeof(DateTimeValue);
        break;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP:
        code = QxDateTime; cType = SQL_C_TYPE_TIMESTAMP; bytes = sizeof(DateTimeValue);
        break;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        // The bound of unbounded texts holds for binary values as well: some
        // data sources (SQLite) report a size of 255 for any BLOB.
        code = QxBlob; cType = SQL_C_BINARY;
        bytes = UnboundedTextChars;
        break;
    default:
        // Some data sources (SQLite among them) describe a declared DECIMAL
        // column as text; its type name still says what it holds.
        if (NameBegins(column->TypeName, L"DECIMAL") || NameBegins(column->TypeName, L"NUMERIC")) {
            code = QxDecimal; bytes = sizeof(DecimalValue);
        } else {
            code = column->SqlType == SQL_LONGVARCHAR || column->SqlType == SQL_WLONGVARCHAR ? QxLongString
                                                                                            : QxVChar;
            // A column size counts characters; one outside the Basic
            // Multilingual Plane takes two UTF-16 units.
            column->Chars = int32_t(chars);
            bytes = (2 * chars + 1) * sizeof(wchar_t);
        }
    }
    column->Descriptor.TypeCode = code;
    column->CType = cType;
    column->Buffer.assign(bytes, 0);
    column->Descriptor.Length = column->Chars ? column->Chars : int32_t(bytes);
}

bool ReadColumnNames(SQLHSTMT stmt, SQLUSMALLINT index, OdbcColumn* column) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, nullable = 0;
    if (!OdbcOk(SQLDescribeColW(stmt, index, name, 256, &nameLength, &column->SqlType, &column->Size,
                                &column->Digits, &nullable)))
        return false;
    column->Name = reinterpret_cast<const wchar_t*>(name);
    SQLWCHAR typeName[128] = {};
    SQLSMALLINT typeLength = 0;
    if (OdbcOk(SQLColAttributeW(stmt, index, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeLength, nullptr)))
        column->TypeName = reinterpret_cast<const wchar_t*>(typeName);
    return true;
}

enum class ReadResult { Value, Truncated, Failed };

// Integers, dates and times are read in their character form and checked
// here (OdbcValueText.h), so that neither a number too large for its buffer
// nor text in a typed column can pass for a value or for NULL.
bool ReadAsText(int32_t typeCode) {
    switch (typeCode) {
    case QxDecimal: case QxLong: case QxInt: case QxDate: case QxTime: case QxDateTime: return true;
    default: return false;
    }
}

// The value text into the column's buffer; false when it is no value of
// the column's type.
bool StoreTextValue(const wchar_t* text, OdbcColumn* column) {
    void* buffer = column->Buffer.data();
    int64_t whole = 0;
    DateTimeValue stamp{};
    switch (column->Descriptor.TypeCode) {
    case QxDecimal: {
        DECIMAL value{};
        if (FAILED(VarDecFromStr(const_cast<wchar_t*>(text), LOCALE_INVARIANT, 0, &value))) return false;
        std::memcpy(buffer, &value, sizeof(DecimalValue));
        return true;
    }
    case QxLong:
        if (!ParseIntegerText(text, INT32_MIN, INT32_MAX, &whole)) return false;
        *static_cast<int32_t*>(buffer) = int32_t(whole);
        return true;
    case QxInt:
        if (!ParseIntegerText(text, INT16_MIN, INT16_MAX, &whole)) return false;
        *static_cast<int16_t*>(buffer) = int16_t(whole);
        return true;
    case QxDate: case QxTime: case QxDateTime: {
        DateTimeKind kind = column->Descriptor.TypeCode == QxDate   ? DateTimeKind::Date
                            : column->Descriptor.TypeCode == QxTime ? DateTimeKind::Time
                                                                    : DateTimeKind::Timestamp;
        if (!ParseDateTimeText(text, kind, &stamp)) return false;
        std::memcpy(buffer, &stamp, sizeof stamp);
        return true;
    }
    default:
        return false;
    }
}

// Reads one column of the current row into its buffer and indicator.
ReadResult ReadColumn(RequestBlock* block, SQLHSTMT stmt, SQLUSMALLINT index, OdbcColumn* column) {
    wchar_t valueText[ValueTextChars] = {};
    const bool asText = ReadAsText(column->Descriptor.TypeCode);
    void* target = asText ? static_cast<void*>(valueText) : column->Buffer.data();
    SQLLEN capacity = asText ? SQLLEN(sizeof valueText) : SQLLEN(column->Buffer.size());
    SQLLEN length = 0;
    SQLRETURN rc = SQLGetData(stmt, index, asText ? SQLSMALLINT(SQL_C_WCHAR) : column->CType, target,
                              capacity, &length);
    if (rc == SQL_ERROR) {
        // 22xxx: the value is there but not in this form; the row goes on.
        std::wstring state = OdbcState(SQL_HANDLE_STMT, stmt);
        if (state.size() == 5 && state[0] == L'2' && state[1] == L'2') {
            column->Indicator = -2;
            return ReadResult::Value;
        }
        ReportOdbcError(block, SQL_HANDLE_STMT, stmt);
        return ReadResult::Failed;
    }
    if (!OdbcOk(rc)) {
        ReportOdbcError(block, SQL_HANDLE_STMT, stmt);
        return ReadResult::Failed;
    }
    if (length == SQL_NULL_DATA) {
        column->Indicator = -1;
        return ReadResult::Value;
    }
    bool truncated = rc == SQL_SUCCESS_WITH_INFO && OdbcState(SQL_HANDLE_STMT, stmt) == L"01004";
    column->Indicator = 0;
    if (asText) {
        if (truncated || !StoreTextValue(valueText, column)) column->Indicator = -2;
        return ReadResult::Value;
    }
    if (column->CType == SQL_C_WCHAR) {
        // The value is cut after Chars characters, never between the two
        // halves of a surrogate pair; the indicator counts UTF-16 units.
        auto* text = reinterpret_cast<wchar_t*>(column->Buffer.data());
        size_t units = 0;
        for (int32_t chars = 0; text[units] && chars < column->Chars; ++chars)
            units += IS_HIGH_SURROGATE(text[units]) && IS_LOW_SURROGATE(text[units + 1]) ? 2 : 1;
        if (text[units]) {
            text[units] = L'\0';
            truncated = true;
        }
        column->Indicator = int32_t(units);
    } else if (column->CType == SQL_C_BINARY) {
        column->Indicator = int32_t(length == SQL_NO_TOTAL || length > capacity ? capacity : length);
    }
    return truncated ? ReadResult::Truncated : ReadResult::Value;
}

}  // namespace

void ForgetColumns(OdbcConnection* state, RequestBlock* block) {
    if (block->ResultSet == &state->ResultList) block->ResultSet = nullptr;
    state->Columns.clear();
    state->ResultList = HostList{};
    state->Described = false;
}

bool DescribeColumns(RequestBlock* block, OdbcConnection* state) {
    ForgetColumns(state, block);
    SQLSMALLINT count = 0;
    if (!OdbcOk(SQLNumResultCols(state->Stmt, &count))) {
        ReportOdbcError(block, SQL_HANDLE_STMT, state->Stmt);
        return false;
    }
    for (SQLSMALLINT i = 1; i <= count; ++i) {
        auto column = std::make_unique<OdbcColumn>();
        if (!ReadColumnNames(state->Stmt, SQLUSMALLINT(i), column.get())) {
            ReportOdbcError(block, SQL_HANDLE_STMT, state->Stmt);
            ForgetColumns(state, block);
            return false;
        }
        MapColumnType(column.get());
        ColumnDescriptor& d = column->Descriptor;
        d.Name = column->Name.c_str();
        d.DsnType = column->TypeName.c_str();
        d.DbType = uint32_t(int32_t(column->SqlType));
        d.CtNumber = uint32_t(int32_t(column->CType));
        d.Precision = uint32_t(column->Size);
        d.Scale = uint32_t(column->Digits < 0 ? 0 : column->Digits);
        d.ValueBuffer = column->Buffer.data();
        d.Indicator = &column->Indicator;
        column->Node.Element = &column->Descriptor;
        state->Columns.push_back(std::move(column));
    }
    HostList& list = state->ResultList;
    for (size_t i = 0; i < state->Columns.size(); ++i) {
        HostListNode& node = state->Columns[i]->Node;
        node.Prev = i ? &state->Columns[i - 1]->Node : nullptr;
        node.Next = i + 1 < state->Columns.size() ? &state->Columns[i + 1]->Node : nullptr;
    }
    list.Head = state->Columns.empty() ? nullptr : &state->Columns.front()->Node;
    list.Tail = state->Columns.empty() ? nullptr : &state->Columns.back()->Node;
    list.Cursor = nullptr;
    list.Count = int32_t(state->Columns.size());
    block->ResultSet = &list;
    state->Described = true;
    return true;
}

void OdbcDescribe(RequestBlock* block) {
    OdbcConnection* state = PreparedState(block, L"to describe");
    if (!state) return;
    DescribeColumns(block, state);
}

void OdbcFetchNext(RequestBlock* block) {
    OdbcConnection* state = PreparedState(block, L"to fetch from");
    if (!state) return;
    if (!state->Described && !DescribeColumns(block, state)) return;
    if (state->Columns.empty()) {
        ReportDriverError(block, L"The statement returns no rows to fetch");
        return;
    }
    SQLRETURN rc = SQLFetch(state->Stmt);
    if (rc == SQL_NO_DATA) {
        block->ReturnCode = 1;
        return;
    }
    if (!OdbcOk(rc)) {
        ReportOdbcError(block, SQL_HANDLE_STMT, state->Stmt);
        return;
    }
    const OdbcColumn* cut = nullptr;
    for (size_t i = 0; i < state->Columns.size(); ++i) {
        OdbcColumn* column = state->Columns[i].get();
        ReadResult result = ReadColumn(block, state->Stmt, SQLUSMALLINT(i + 1), column);
        if (result == ReadResult::Failed) return;
        if (result == ReadResult::Truncated && !cut) cut = column;
    }
    if (cut) {
        block->ReturnCode = 2;
        FormatBounded(block->MessageText, sizeof block->MessageText / sizeof(wchar_t),
                      L"The value of column %s does not fit its buffer of %ld and was cut",
                      cut->Name.c_str(), long(cut->Descriptor.Length));
    }
}
