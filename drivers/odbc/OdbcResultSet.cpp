// Result sets of the ODBC driver: describe turns the columns of the prepared
// statement (or catalog result) into the host's ColumnDescriptor list with a
// value buffer and an indicator each; fetch next reads one row into them.
// Texts and binary values are read piece by piece, whole up to their
// declared size or, when none bounds them, up to LongValueChars characters
// (LongValueBytes bytes); what is longer is cut and the fetch answers 2. A
// value that the column's host type cannot carry fails the fetch with a
// message naming the column and the reason. Relies on the host records, OLE
// Automation decimals and ODBC.
#include <cmath>
#include <cstring>
#include <cwchar>
#include "drivers/odbc/OdbcDriver.h"
#include <oleauto.h>
#include "drivers/odbc/OdbcValueText.h"
#include "qxtra/host/WideText.h"

namespace {

// A declared size above this counts as no bound (TEXT, LONG VARCHAR).
constexpr SQLULEN DeclaredTextChars = 8000;
// Room for a value whose size no declaration bounds: a mebibyte.
constexpr SQLULEN LongValueChars = 1 << 20;
// The size SQLite's driver gives a text that declares none: an expression,
// or a column declared VARCHAR. Its types are affinities, so no value is
// bound by it.
constexpr SQLULEN AffinityDefaultTextChars = 255;
constexpr size_t LongValueBytes = 1 << 20;
// Room for the character form of a number, date or time.
constexpr size_t ValueTextChars = 128;
// How much of a value a failure message shows.
constexpr size_t ShownValueChars = 40;
// One piece of a long value.
constexpr size_t PieceBytes = 64 * 1024;
// OLE Automation's DECIMAL holds 28 to 29 significant digits.
constexpr SQLULEN DecimalDigits = 28;

bool NameBegins(const std::wstring& name, const wchar_t* prefix) {
    size_t n = TextLength(prefix);
    return name.size() >= n && EqualNoCase(name.c_str(), prefix, n);
}

void MakeText(OdbcColumn* column, int32_t code, bool unbounded = false) {
    SQLULEN chars =
        unbounded || column->Size == 0 || column->Size > DeclaredTextChars ? LongValueChars : column->Size;
    column->Descriptor.TypeCode = code;
    column->CType = SQL_C_WCHAR;
    // A column size counts characters; one outside the Basic Multilingual
    // Plane takes two UTF-16 units. The buffer grows as values need it.
    column->Chars = int32_t(chars);
    column->Buffer.assign(sizeof(wchar_t), 0);
    column->Descriptor.Length = column->Chars;
}

// The host's data type code, the C type of the read and the buffer size.
// Integers of a data source whose types are affinities may be 64 bits wide:
// they travel as DECIMAL, which holds every one of them exactly. Decimals
// declared wider than a DECIMAL holds travel as their text.
void MapColumnType(OdbcColumn* column, bool typesAreAffinities) {
    int32_t code = QxVChar;
    SQLSMALLINT cType = SQL_C_WCHAR;
    size_t bytes = 0;
    const bool declaredDecimal = NameBegins(column->TypeName, L"DECIMAL") || NameBegins(column->TypeName, L"NUMERIC");
    switch (column->SqlType) {
    case SQL_INTEGER:
        if (typesAreAffinities) code = QxDecimal, bytes = sizeof(DecimalValue);
        else code = QxLong, cType = SQL_C_LONG, bytes = sizeof(int32_t);
        break;
    case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIT:
        if (typesAreAffinities) code = QxDecimal, bytes = sizeof(DecimalValue);
        else code = QxInt, cType = SQL_C_SHORT, bytes = sizeof(int16_t);
        break;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
        // Text in such a column would read as NULL or as the number it
        // begins with; read as text first, it is told apart (the double is
        // still read as such, with every digit).
        code = QxFloat; cType = SQL_C_DOUBLE; bytes = sizeof(double);
        column->TextFirst = typesAreAffinities;
        break;
    case SQL_DECIMAL: case SQL_NUMERIC: case SQL_BIGINT:
        if (column->SqlType != SQL_BIGINT && column->Size > DecimalDigits) return MakeText(column, QxVChar);
        // A 64-bit integer does not fit a LONG buffer; a DECIMAL holds it exactly.
        code = QxDecimal; bytes = sizeof(DecimalValue);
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
        // Some data sources (SQLite) report a size of 255 for any BLOB, so
        // binary values get the room of unbounded values; the buffer grows.
        code = QxBlob; cType = SQL_C_BINARY;
        column->MaxBytes = LongValueBytes;
        bytes = 1;
        break;
    default:
        // Some data sources (SQLite among them) describe a declared DECIMAL
        // column as text; its type name still says what it holds.
        if (declaredDecimal && column->Size <= DecimalDigits) {
            code = QxDecimal; bytes = sizeof(DecimalValue);
        } else {
            return MakeText(column,
                            column->SqlType == SQL_LONGVARCHAR || column->SqlType == SQL_WLONGVARCHAR ? QxLongString
                                                                                                      : QxVChar,
                            typesAreAffinities && column->Size == AffinityDefaultTextChars);
        }
    }
    column->Descriptor.TypeCode = code;
    column->CType = cType;
    column->Buffer.assign(bytes, 0);
    column->Descriptor.Length = code == QxBlob ? int32_t(LongValueBytes) : int32_t(bytes);
}

bool ReadColumnNames(SQLHSTMT stmt, SQLUSMALLINT index, OdbcColumn* column) {
    if (!OdbcOk(OdbcDescribeColumn(stmt, index, &column->Name, &column->SqlType, &column->Size, &column->Digits)))
        return false;
    SQLWCHAR typeName[128] = {};
    SQLSMALLINT typeLength = 0;
    if (OdbcOk(SQLColAttributeW(stmt, index, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeLength, nullptr)))
        column->TypeName = reinterpret_cast<const wchar_t*>(typeName);
    return true;
}

enum class ReadResult { Value, Truncated, Failed };

// Integers, decimals, dates and times are read in their character form and
// checked here (OdbcValueText.h), so that neither a number too large for
// its buffer nor text in a typed column can pass for a value or for NULL.
bool ReadAsText(int32_t typeCode) {
    switch (typeCode) {
    case QxDecimal: case QxLong: case QxInt: case QxDate: case QxTime: case QxDateTime: return true;
    default: return false;
    }
}

const wchar_t* TypeNoun(int32_t typeCode) {
    switch (typeCode) {
    case QxDecimal: return L"a DECIMAL (a number of at most 28 digits)";
    case QxFloat: return L"a FLOAT (a number)";
    case QxLong: return L"a LONG (a 32-bit integer)";
    case QxInt: return L"an INT (a 16-bit integer)";
    case QxDate: return L"a DATE (YYYY-MM-DD)";
    case QxTime: return L"a TIME (HH:MM:SS)";
    default: return L"a DATETIME (YYYY-MM-DD HH:MM:SS)";
    }
}

// A DECIMAL from text, refused when it would not be the same number: out of
// range, or too small for 28 decimal places (rounded away or to another
// value), or no plain number at all (OLE Automation also reads "0,0",
// "(5)" and "5-" as numbers).
bool ParseDecimalText(const wchar_t* text, DECIMAL* value) {
    if (FAILED(VarDecFromStr(const_cast<wchar_t*>(text), LOCALE_INVARIANT, 0, value))) return false;
    double number = 0;
    if (!NumberText(text, &number)) return false;
    double back = 0;
    if (FAILED(VarR8FromDec(value, &back))) return false;
    return number == 0.0 ? back == 0.0 : std::fabs(back - number) <= std::fabs(number) * 1e-12;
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
        if (!ParseDecimalText(text, &value)) return false;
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

// ReturnCode -1: the value of the column cannot travel as its host type.
void ReportUncarried(RequestBlock* block, const OdbcColumn* column, const wchar_t* value, bool cut) {
    std::wstring shown(value, wcsnlen(value, ShownValueChars));
    if (cut || value[shown.size()]) shown += L"...";
    ReportDriverError(block, L"Column %s holds '%s', which cannot be carried as %s", column->Name.c_str(),
                      shown.c_str(), TypeNoun(column->Descriptor.TypeCode));
}

// A failed read: a conversion the data source refused (22xxx) names the
// column; anything else is the data source's own diagnostic.
ReadResult ReadFailure(RequestBlock* block, SQLHSTMT stmt, const OdbcColumn* column) {
    std::wstring state = OdbcState(SQL_HANDLE_STMT, stmt);
    if (state.size() == 5 && state[0] == L'2' && state[1] == L'2') {
        ReportDriverError(block, L"Column %s holds a value that the data source cannot convert to %s (%s)",
                          column->Name.c_str(), TypeNoun(column->Descriptor.TypeCode), state.c_str());
        return ReadResult::Failed;
    }
    ReportOdbcError(block, SQL_HANDLE_STMT, stmt);
    return ReadResult::Failed;
}

// Reads a number, date or time in its character form and checks it.
ReadResult ReadTypedValue(RequestBlock* block, SQLHSTMT stmt, SQLUSMALLINT index, OdbcColumn* column) {
    wchar_t valueText[ValueTextChars] = {};
    SQLLEN length = 0;
    SQLRETURN rc = SQLGetData(stmt, index, SQL_C_WCHAR, valueText, SQLLEN(sizeof valueText), &length);
    if (!OdbcOk(rc)) return ReadFailure(block, stmt, column);
    if (length == SQL_NULL_DATA) {
        column->Indicator = -1;
        return ReadResult::Value;
    }
    bool cut = rc == SQL_SUCCESS_WITH_INFO && OdbcState(SQL_HANDLE_STMT, stmt) == L"01004";
    if (cut || !StoreTextValue(valueText, column)) {
        ReportUncarried(block, column, valueText, cut);
        return ReadResult::Failed;
    }
    column->Indicator = 0;
    return ReadResult::Value;
}

// Reads a text or binary value piece by piece into bytes, until it ends or
// more than limit bytes are there. *isNull for NULL; *more when the value
// went on past what was read.
SQLRETURN ReadPieces(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType, size_t limit,
                     std::vector<uint8_t>* bytes, bool* isNull, bool* more) {
    const size_t terminator = cType == SQL_C_WCHAR ? sizeof(wchar_t) : 0;
    std::vector<uint8_t> piece(PieceBytes + terminator);
    bytes->clear();
    *isNull = false;
    *more = false;
    for (;;) {
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(stmt, index, cType, piece.data(), SQLLEN(piece.size()), &length);
        if (rc == SQL_NO_DATA) return SQL_SUCCESS;
        if (!OdbcOk(rc)) return rc;
        if (length == SQL_NULL_DATA) {
            *isNull = true;
            return SQL_SUCCESS;
        }
        bool partial = rc == SQL_SUCCESS_WITH_INFO && OdbcState(SQL_HANDLE_STMT, stmt) == L"01004";
        size_t got = partial || length == SQL_NO_TOTAL || size_t(length) > piece.size() - terminator
                         ? piece.size() - terminator
                         : size_t(length);
        got -= got % (terminator ? terminator : 1);
        bytes->insert(bytes->end(), piece.begin(), piece.begin() + ptrdiff_t(got));
        if (!partial) return SQL_SUCCESS;
        if (bytes->size() > limit) {
            *more = true;
            return SQL_SUCCESS;
        }
    }
}

// Reads a text or binary column into its buffer, which the descriptor then
// designates; a value longer than the column's room is cut (Truncated).
ReadResult ReadLongValue(RequestBlock* block, SQLHSTMT stmt, SQLUSMALLINT index, OdbcColumn* column) {
    const bool text = column->CType == SQL_C_WCHAR;
    // Room for Chars characters even when every one is a surrogate pair.
    const size_t limit = text ? 2 * size_t(column->Chars) * sizeof(wchar_t) : column->MaxBytes;
    std::vector<uint8_t> bytes;
    bool isNull = false, more = false;
    SQLRETURN rc = ReadPieces(stmt, index, column->CType, limit, &bytes, &isNull, &more);
    if (!OdbcOk(rc)) return ReadFailure(block, stmt, column);
    if (isNull) {
        column->Indicator = -1;
        return ReadResult::Value;
    }
    bool truncated = more;
    if (text) {
        // The value is cut after Chars characters, never between the two
        // halves of a surrogate pair; the indicator counts UTF-16 units.
        const auto* units = reinterpret_cast<const wchar_t*>(bytes.data());
        const size_t count = bytes.size() / sizeof(wchar_t);
        size_t kept = 0;
        for (int32_t chars = 0; kept < count && chars < column->Chars; ++chars)
            kept += kept + 1 < count && IS_HIGH_SURROGATE(units[kept]) && IS_LOW_SURROGATE(units[kept + 1]) ? 2 : 1;
        if (kept < count) truncated = true;
        column->Buffer.resize((kept + 1) * sizeof(wchar_t));
        std::memcpy(column->Buffer.data(), units, kept * sizeof(wchar_t));
        reinterpret_cast<wchar_t*>(column->Buffer.data())[kept] = L'\0';
        column->Indicator = int32_t(kept);
    } else {
        size_t kept = bytes.size() > column->MaxBytes ? column->MaxBytes : bytes.size();
        if (kept < bytes.size()) truncated = true;
        column->Buffer.assign(bytes.begin(), bytes.begin() + ptrdiff_t(kept));
        if (column->Buffer.empty()) column->Buffer.push_back(0);
        column->Indicator = int32_t(kept);
    }
    column->Descriptor.ValueBuffer = column->Buffer.data();
    return truncated ? ReadResult::Truncated : ReadResult::Value;
}

// Reads one column of the current row into its buffer and indicator.
ReadResult ReadColumn(RequestBlock* block, SQLHSTMT stmt, SQLUSMALLINT index, OdbcColumn* column) {
    if (ReadAsText(column->Descriptor.TypeCode)) return ReadTypedValue(block, stmt, index, column);
    if (column->CType == SQL_C_WCHAR || column->CType == SQL_C_BINARY)
        return ReadLongValue(block, stmt, index, column);
    wchar_t valueText[ValueTextChars] = {};
    SQLLEN length = 0;
    bool cut = false;
    if (column->TextFirst) {
        SQLRETURN rc = SQLGetData(stmt, index, SQL_C_WCHAR, valueText, SQLLEN(sizeof valueText), &length);
        if (!OdbcOk(rc)) return ReadFailure(block, stmt, column);
        if (length == SQL_NULL_DATA) {
            column->Indicator = -1;
            return ReadResult::Value;
        }
        cut = rc == SQL_SUCCESS_WITH_INFO && OdbcState(SQL_HANDLE_STMT, stmt) == L"01004";
    }
    SQLRETURN rc = SQLGetData(stmt, index, column->CType, column->Buffer.data(), SQLLEN(column->Buffer.size()),
                              &length);
    if (!OdbcOk(rc)) return ReadFailure(block, stmt, column);
    // Not NULL as text, or text that is no number (the data source reads
    // "12abc" as 12): a value that this type cannot carry.
    double number = 0;
    if (column->TextFirst && length != SQL_NULL_DATA) std::memcpy(&number, column->Buffer.data(), sizeof number);
    if (column->TextFirst && (length == SQL_NULL_DATA || cut || !FloatTextMatches(valueText, number))) {
        ReportUncarried(block, column, valueText, cut);
        return ReadResult::Failed;
    }
    column->Indicator = length == SQL_NULL_DATA ? -1 : 0;
    return ReadResult::Value;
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
        MapColumnType(column.get(), state->TypesAreAffinities);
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
