// Parses qxrun's command line and holds its help text: a command line
// that could not run as asked (a --log that no trace would write, a DBParm
// value whose apostrophe is never closed) is refused before anything runs.
// Relies on the C library only.
#include <cwchar>
#include <cwctype>
#include <cstdlib>
#include "apps/qxrun/CommandLine.h"
#include "apps/qxrun/ScriptText.h"


// Turns the argument array into a QxrunOptions in two stages, and supplies the usage text as one
// constant string. ParseCommandLine first walks the arguments from left to right, storing each
// value through a pointer into the caller's options, and stops at the first argument it can't
// accept. Only then does it check the options against each other, since they may come in any
// order. IsTracedDbms, which rests on FirstWord, and UnclosedQuote serve that second stage.
// Nothing is kept between calls: results go to the caller's structure and error string.
const wchar_t* HelpText() {
    return L"usage: qxrun --dbms DBMS [options] script.sql\n"
           L"\n"
           L"Runs every statement of the script (split on ';' outside quotes, quoted names,\n"
           L"comments and trigger bodies) through a database driver: connect, then for each\n"
           L"statement prepare, describe, column count, execute, fetch until the end or\n"
           L"affected rows, commit (rollback after a failure); at the end disconnect and\n"
           L"shutdown. A script's own BEGIN ... COMMIT/ROLLBACK (or SAVEPOINT ... RELEASE)\n"
           L"holds qxrun's commits until it ends its transaction.\n"
           L"\n"
           L"  --dbms TEXT        \"TRACE ODBC\": through the trace module QXTRA.dll to the\n"
           L"                     driver QXODBC.dll; \"ODBC\": straight to QXODBC.dll\n"
           L"  --dbparm TEXT      the DBParm, e.g. \"ConnectString='Driver=SQLite3;Database=demo.db'\"\n"
           L"                     (keyword AutoCommit=1 commits every statement by itself)\n"
           L"  --logid TEXT       login id (added to the connect string as UID= when it has none)\n"
           L"  --database TEXT    database (added as Database= when the connect string has none)\n"
           L"  --server TEXT      server name, shown in the trace (QXODBC connects by the\n"
           L"                     connect string alone)\n"
           L"  --lock TEXT        lock (isolation) setting, shown in the trace (QXODBC leaves\n"
           L"                     the isolation to the driver)\n"
           L"  --profile FILE     the host's profile file; its DBTrace section configures the trace\n"
           L"  --log FILE         the trace log file: qxrun writes a profile of its own whose\n"
           L"                     DBTrace section holds LogFileName=FILE and ShowDialog=0\n"
           L"                     (cannot be combined with --profile; needs a traced --dbms)\n"
           L"  --connections N    run the script on N connections of this process, statement\n"
           L"                     by statement in turn (default 1; at most 64)\n"
           L"  --dialogs          let the trace show its options dialog (suppressed by default)\n"
           L"  --help             this text\n"
           L"\n"
           L"Without --log and --profile the trace takes its options from the registry, and its\n"
           L"default log is dbtrace.log in the current folder.\n"
           L"Under Wine the SQLite ODBC driver runs natively: Database= takes a Unix path, a\n"
           L"path relative to the current folder, or a Windows path (made its Unix path).\n"
           L"\n"
           L"Exit status: 0 when every statement succeeded; 1 when a statement failed, a\n"
           L"fetched value was cut or could not be converted, or the script left its own\n"
           L"transaction open; 2 when the command line, the script, the driver, the\n"
           L"connection or the trace log failed (also a log that lacks the run's last\n"
           L"request after the run, as a disk that filled leaves it).\n";
}

// The caller must pass an empty *error, because the closing checks report success by finding it
// still empty. On failure *options may be partly filled.
bool ParseCommandLine(int argc, wchar_t** argv, QxrunOptions* options, std::wstring* error) {
    // Pairs each text option with the field it fills, so a new one needs only a row here. An
    // option given twice keeps its last value.
    struct Named {
        const wchar_t* Name;
        std::wstring* Target;
    } named[] = {
        {L"--dbms", &options->Dbms},         {L"--dbparm", &options->DbParm},
        {L"--logid", &options->LogId},       {L"--database", &options->Database},
        {L"--server", &options->Server},     {L"--lock", &options->Lock},
        {L"--profile", &options->Profile},   {L"--log", &options->Log},
    };
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            options->Help = true;
            // Help skips the checks at the end, so it works without --dbms or a script. A bad
            // argument before it is still refused first.
            return true;
        }
        if (arg == L"--dialogs") {
            options->Dialogs = true;
            continue;
        }
        bool matched = false;
        // The next argument is taken as the value whatever it looks like: "--log --dialogs" names
        // a log called "--dialogs". The loop may run on after a match, since arg is a copy and the
        // names differ.
        for (const Named& n : named) {
            if (arg != n.Name) continue;
            if (i + 1 >= argc) {
                *error = arg + L" needs a value";
                return false;
            }
            *n.Target = argv[++i];
            // An empty Log or Profile later means that the option was not given, so an empty name
            // would be silently ignored. The other texts may be empty here.
            if (n.Target->empty() && (n.Target == &options->Log || n.Target == &options->Profile)) {
                *error = arg + L" needs a file name";
                return false;
            }
            matched = true;
        }
        if (matched) continue;
        if (arg == L"--connections") {
            if (i + 1 >= argc) {
                *error = L"--connections needs a value";
                return false;
            }
            wchar_t* end = nullptr;
            long n = wcstol(argv[++i], &end, 10);
            // *end refuses trailing characters such as "8x". Empty text parses as 0 and an
            // overflowing number as the largest or smallest long, so the range test catches both,
            // and the cast to int below can't lose anything.
            if (!end || *end || n < 1 || n > 64) {
                *error = L"--connections takes a number from 1 to 64";
                return false;
            }
            options->Connections = int(n);
            continue;
        }
        // A lone "-" is not an option and falls through to become the script name.
        if (arg.size() > 1 && arg[0] == L'-') {
            *error = L"unknown option " + arg;
            return false;
        }
        if (!options->Script.empty()) {
            *error = L"only one script can be given";
            return false;
        }
        options->Script = arg;
    }
    // Blanks (and tabs, line ends) around the DBMS text are no part of it.
    options->Dbms = Trim(options->Dbms);
    // The checks form one chain, so only the first failure is reported. The trim above must come
    // first: it turns "TRACE " into "TRACE", which the search for a space then recognises as
    // lacking a driver name.
    size_t quote = 0;
    if (options->Dbms.empty()) *error = L"--dbms is required";
    else if (IsTracedDbms(options->Dbms) && options->Dbms.find(L' ') == std::wstring::npos)
        *error = L"--dbms " + options->Dbms + L" names no driver to trace: give its name after it, as in "
                 L"\"TRACE ODBC\"";
    else if (options->Script.empty()) *error = L"no script given";
    else if (!options->Log.empty() && !options->Profile.empty()) *error = L"--log and --profile cannot be combined";
    else if (!options->Log.empty() && !IsTracedDbms(options->Dbms))
        *error = L"--log needs a traced DBMS such as \"TRACE " + options->Dbms + L"\": a run straight to the "
                 L"driver writes no trace log";
    else if (UnclosedQuote(options->DbParm, &quote))
        *error = L"--dbparm: the apostrophe at character " + std::to_wstring(quote + 1) +
                 L" opens a value that is never closed";
    return error->empty();
}

// For "  trace odbc" start is 2 and end is 7, giving "TRACE". Empty or all-space text gives an
// empty word.
std::wstring FirstWord(const std::wstring& text) {
    size_t start = 0;
    while (start < text.size() && text[start] == L' ') ++start;
    size_t end = text.find(L' ', start);
    std::wstring word = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    for (auto& c : word) c = wchar_t(towupper(c));
    return word;
}

// The whole word must match, in any letter case: "trace odbc" is traced, "TRACER ODBC" is not.
bool IsTracedDbms(const std::wstring& dbms) { return FirstWord(dbms) == L"TRACE"; }

// In "A='x,y',B='z" the first value closes at index 6 and its inner comma splits nothing; the
// second opens at index 10 and meets the end, so *at becomes 10 and the message says character 11.
// *at is left alone when the result is false.
bool UnclosedQuote(const std::wstring& dbparm, size_t* at) {
    // The DBParm's own reading: pairs split at commas; a value that begins
    // with an apostrophe runs to the next lone apostrophe ('' is one).
    size_t i = 0, n = dbparm.size();
    while (i < n) {
        size_t equals = i;
        while (equals < n && dbparm[equals] != L'=' && dbparm[equals] != L',') ++equals;
        // A part without an equals sign holds no value, so its apostrophes don't count.
        if (equals >= n || dbparm[equals] == L',') {
            i = equals + 1;
            continue;
        }
        size_t value = equals + 1;
        while (value < n && iswblank(dbparm[value])) ++value;
        // Only an apostrophe that comes first, after blanks, opens a value; in A=x'y it is plain
        // text.
        if (value < n && dbparm[value] == L'\'') {
            size_t close = value + 1;
            for (;; ++close) {
                if (close >= n) {
                    *at = value;
                    return true;
                }
                if (dbparm[close] != L'\'') continue;
                // Steps over both apostrophes of a pair. In "A='it''s'" the pair at 5 and 6 is
                // passed and the one at 8 closes; in "A='''" the last two form a pair, so the
                // value stays open.
                if (close + 1 < n && dbparm[close + 1] == L'\'') { ++close; continue; }
                break;
            }
            value = close + 1;
        }
        while (value < n && dbparm[value] != L',') ++value;
        // Steps past the comma, or to n + 1 at the end of the text, which ends the loop.
        i = value + 1;
    }
    return false;
}
