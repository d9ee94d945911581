// qxrun's command line: what to connect with, where the trace goes, and the
// script to run.
#pragma once
#include <string>

struct QxrunOptions {
    std::wstring Dbms;          // "TRACE ODBC" traced, "ODBC" direct
    std::wstring DbParm;
    std::wstring LogId;
    std::wstring Database;
    std::wstring Server;
    std::wstring Lock;
    std::wstring Profile;       // QXSHR profile file
    std::wstring Log;           // trace log file
    std::wstring Script;
    int Connections = 1;
    bool Dialogs = false;
    bool Help = false;
};

// False with a message in *error for a command line that cannot run. The
// DBMS text is trimmed.
bool ParseCommandLine(int argc, wchar_t** argv, QxrunOptions* options, std::wstring* error);
const wchar_t* HelpText();
// The DBMS text's first word, upper-cased; a traced DBMS begins with TRACE.
std::wstring FirstWord(const std::wstring& text);
bool IsTracedDbms(const std::wstring& dbms);
// Whether a DBParm text holds a value whose opening apostrophe is never
// closed; *at is then that apostrophe's index.
bool UnclosedQuote(const std::wstring& dbparm, size_t* at);
