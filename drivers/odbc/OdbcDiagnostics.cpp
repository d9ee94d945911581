// How the ODBC driver leaves an outcome in the request block: a fresh outcome
// at the start of every request, its own errors, and the data source's
// diagnostics (native error and text). Relies on ODBC and WideText.
#include "drivers/odbc/OdbcDriver.h"
#include "qxtra/host/WideText.h"

namespace {
constexpr size_t MessageChars = sizeof(RequestBlock::MessageText) / sizeof(wchar_t);
}

void ClearOutcome(RequestBlock* block) {
    block->ReturnCode = 0;
    block->DbErrorCode = 0;
    block->MessageText[0] = L'\0';
}

bool OdbcOk(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

void ReportDriverError(RequestBlock* block, const wchar_t* format, ...) {
    block->ReturnCode = -1;
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(block->MessageText, MessageChars, format, args);
    va_end(args);
    if (n < 0 || size_t(n) >= MessageChars) block->MessageText[MessageChars - 1] = L'\0';
}

void ReportOdbcError(RequestBlock* block, SQLSMALLINT handleType, SQLHANDLE handle) {
    block->ReturnCode = -1;
    block->MessageText[0] = L'\0';
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[MessageChars] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = handle ? SQLGetDiagRecW(handleType, handle, 1, state, &native, text,
                                           SQLSMALLINT(MessageChars), &length)
                          : SQL_NO_DATA;
    if (!OdbcOk(rc)) {
        CopyBounded(block->MessageText, MessageChars, L"The ODBC request failed without a diagnostic");
        return;
    }
    block->DbErrorCode = native;
    CopyBounded(block->MessageText, MessageChars, reinterpret_cast<const wchar_t*>(text));
}

std::wstring OdbcState(SQLSMALLINT handleType, SQLHANDLE handle) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[8];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handleType, handle, 1, state, &native, text, 8, &length);
    if (!OdbcOk(rc)) return L"";
    return reinterpret_cast<const wchar_t*>(state);
}
