// Which ODBC entry carries a connect string or a SQL text to the driver
// manager, and brings column names back. The wide entries carry every text on Windows. Under Wine the
// driver manager is the system's unixODBC, and for a driver without wide
// entries of its own (SQLite's) it narrows wide texts itself: a connect
// string to 8 bits per character (a non-ASCII file name comes out
// mangled, and a wrong file is created), and a SQL text through UCS-2,
// which loses any character outside the Basic Multilingual Plane. Its
// narrow entries hand bytes to the native driver as they are, and native
// drivers read them as UTF-8: such texts therefore go that way, in UTF-8.
// The other way, unixODBC widens a driver's narrow column names with the
// same loss; under Wine they are therefore read through the narrow entry
// too and taken as UTF-8. (Its diagnostics it keeps converted itself: a
// message holding such a character stays mangled at every entry.)
// Where the narrow entries cannot be had, such a text is refused with the
// limit named, before anything is opened or created. Relies on Win32
// library lookup, code-page conversion and ODBC.
#include "drivers/odbc/OdbcDriver.h"
#include <string>

namespace {

typedef SQLRETURN(SQL_API* NarrowDriverConnect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                                SQLSMALLINT*, SQLUSMALLINT);
typedef SQLRETURN(SQL_API* NarrowPrepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER);
typedef SQLRETURN(SQL_API* NarrowDescribeCol)(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                              SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

template <typename Entry>
Entry NarrowEntry(const char* name) {
    HMODULE odbc = GetModuleHandleW(L"odbc32.dll");
    return odbc ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(odbc, name))) : nullptr;
}

std::string Utf8(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(bytes > 0 ? bytes : 1), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

std::wstring FromUtf8(const char* text) {
    int chars = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(size_t(chars > 0 ? chars : 1), L'\0');
    if (chars > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], chars);
    wide.resize(wide.size() - 1);
    return wide;
}

bool HasNonAscii(const wchar_t* text) {
    for (; *text; ++text)
        if (*text > 0x7F) return true;
    return false;
}

bool HasSurrogates(const wchar_t* text) {
    for (; *text; ++text)
        if (IS_HIGH_SURROGATE(*text) || IS_LOW_SURROGATE(*text)) return true;
    return false;
}

}  // namespace

SQLRETURN OdbcDriverConnect(RequestBlock* block, SQLHDBC dbc, const std::wstring& connect) {
    if (UnderWine() && HasNonAscii(connect.c_str())) {
        auto narrow = NarrowEntry<NarrowDriverConnect>("SQLDriverConnect");
        if (!narrow) {
            ReportDriverError(block, L"The connect string holds characters outside ASCII, which the driver "
                                     L"manager would pass to the driver cut to 8 bits: nothing was opened");
            return SQL_ERROR;
        }
        std::string utf8 = Utf8(connect.c_str());
        return narrow(dbc, nullptr, reinterpret_cast<SQLCHAR*>(&utf8[0]), SQL_NTS, nullptr, 0, nullptr,
                      SQL_DRIVER_NOPROMPT);
    }
    return SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(connect.c_str())),
                             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
}

SQLRETURN OdbcPrepareText(RequestBlock* block, SQLHSTMT stmt, const wchar_t* sql) {
    if (UnderWine() && HasSurrogates(sql)) {
        auto narrow = NarrowEntry<NarrowPrepare>("SQLPrepare");
        if (!narrow) {
            ReportDriverError(block, L"The statement holds characters outside the Basic Multilingual Plane, "
                                     L"which the driver manager cannot pass to the driver");
            return SQL_ERROR;
        }
        std::string utf8 = Utf8(sql);
        return narrow(stmt, reinterpret_cast<SQLCHAR*>(&utf8[0]), SQL_NTS);
    }
    return SQLPrepareW(stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql)), SQL_NTS);
}

SQLRETURN OdbcDescribeColumn(SQLHSTMT stmt, SQLUSMALLINT index, std::wstring* name, SQLSMALLINT* sqlType,
                             SQLULEN* size, SQLSMALLINT* digits) {
    SQLSMALLINT length = 0, nullable = 0;
    if (auto narrow = UnderWine() ? NarrowEntry<NarrowDescribeCol>("SQLDescribeCol") : nullptr) {
        char text[1024] = "";
        SQLRETURN rc = narrow(stmt, index, reinterpret_cast<SQLCHAR*>(text), sizeof text, &length, sqlType, size,
                              digits, &nullable);
        if (OdbcOk(rc)) *name = FromUtf8(text);
        return rc;
    }
    SQLWCHAR text[256] = {};
    SQLRETURN rc = SQLDescribeColW(stmt, index, text, 256, &length, sqlType, size, digits, &nullable);
    if (OdbcOk(rc)) *name = reinterpret_cast<const wchar_t*>(text);
    return rc;
}

bool OdbcCarriesName(RequestBlock* block, const wchar_t* name, const wchar_t* what) {
    if (!name || !UnderWine() || !HasSurrogates(name)) return true;
    ReportDriverError(block, L"The %s holds characters outside the Basic Multilingual Plane, which the driver "
                             L"manager cannot pass to the driver in a catalog request", what);
    return false;
}
