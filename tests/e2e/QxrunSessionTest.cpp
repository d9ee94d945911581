// qxrun end to end through QXTRA, QXODBC and a real SQLite file: a whole
// traced session compared with its expected log, the same printed results
// with and without the trace, and bad input that must fail clearly with a
// complete log.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <string>
#include <vector>
#include "tests/e2e/QxrunProcess.h"
#include "tests/support/TestFiles.h"

namespace {

const char* SessionScript =
    "create table item (id integer, name varchar(8), price real, amount decimal(10,2),\n"
    "                   born datetime, qty smallint, opens time);\n"
    "insert into item values (1, 'apple', 1.5, 12.34, '2024-12-31 23:59:58', 7, '23:59:59'),\n"
    "                        (4294967296, NULL, -2.25, 0.5, '2000-01-01 00:00:00', 70000, '08:30:00.5');\n"
    "select * from item order by id; -- every supported type\n"
    "selec nothing;\n";

// The log of the session: banner, connection with the password masked, and
// for each statement the requests a host sends with their results.
const char* ExpectedLog = R"(
/*---------------------------------------------------*/
/*DATE*/
/*---------------------------------------------------*/
(BLOCK): CONNECT TO TRACE ODBC:
(BLOCK): DBPARM=ConnectString='Driver=SQLite3;Database=<DB>;PWD=<******>'
(BLOCK): PREPARE:
(BLOCK): create table item (id integer, name varchar(8), price real, amount decimal(10,2),
                   born datetime, qty smallint, opens time)
(BLOCK): DESCRIBE:
(BLOCK): GET NUMBER OF COLUMNS SELECTED:
(BLOCK): ^ 0 Columns 
(BLOCK): EXECUTE:
(BLOCK): GET AFFECTED ROWS:
(BLOCK): ^ 0 Rows Affected 
(BLOCK): COMMIT:
(BLOCK): PREPARE:
(BLOCK): insert into item values (1, 'apple', 1.5, 12.34, '2024-12-31 23:59:58', 7, '23:59:59'),
                        (4294967296, NULL, -2.25, 0.5, '2000-01-01 00:00:00', 70000, '08:30:00.5')
(BLOCK): DESCRIBE:
(BLOCK): GET NUMBER OF COLUMNS SELECTED:
(BLOCK): ^ 0 Columns 
(BLOCK): EXECUTE:
(BLOCK): GET AFFECTED ROWS:
(BLOCK): ^ 2 Rows Affected 
(BLOCK): COMMIT:
(BLOCK): PREPARE:
(BLOCK): select * from item order by id
(BLOCK): DESCRIBE:
(BLOCK): name=id,dsntype=INTEGER,len=16,type=DECIMAL,qxt=4,dbt=4,ct=4294967288,prec=10,scale=0
(BLOCK): name=name,dsntype=varchar,len=8,type=VCHAR,qxt=2,dbt=12,ct=4294967288,prec=8,scale=0
(BLOCK): name=price,dsntype=REAL,len=8,type=FLOAT,qxt=3,dbt=8,ct=8,prec=54,scale=0
(BLOCK): name=amount,dsntype=decimal,len=16,type=DECIMAL,qxt=4,dbt=12,ct=4294967288,prec=10,scale=0
(BLOCK): name=born,dsntype=datetime,len=11,type=DATETIME,qxt=9,dbt=93,ct=93,prec=32,scale=0
(BLOCK): name=qty,dsntype=smallint,len=16,type=DECIMAL,qxt=4,dbt=5,ct=4294967288,prec=6,scale=0
(BLOCK): name=opens,dsntype=time,len=11,type=TIME,qxt=8,dbt=92,ct=92,prec=8,scale=0
(BLOCK): GET NUMBER OF COLUMNS SELECTED:
(BLOCK): ^ 7 Columns 
(BLOCK): EXECUTE:
(BLOCK): FETCH NEXT:
(BLOCK): 	id=1	name=apple	price=1.5	amount=12.34	born=12-31-2024 23:59:58:000000	qty=7	opens=01-01-1900 23:59:59:000000
(BLOCK): FETCH NEXT:
(BLOCK): 	id=4294967296	name=NULL	price=-2.25	amount=0.5	born=01-01-2000 00:00:00:000000	qty=70000	opens=01-01-1900 08:30:00:500000
(BLOCK): FETCH NEXT:
(BLOCK): *** DBI_FETCHEND *** 
(BLOCK): COMMIT:
(BLOCK): PREPARE:
(BLOCK): selec nothing
(BLOCK): DESCRIBE:
(BLOCK): GET NUMBER OF COLUMNS SELECTED:
(BLOCK): ^ 0 Columns 
(BLOCK): EXECUTE:
(BLOCK): *** ERROR -1 ***(rc 1) : [SQLite]near "selec": syntax error (1)
(BLOCK): ROLLBACK:
(BLOCK): DISCONNECT:
(BLOCK): SHUTDOWN DATABASE INTERFACE:
)";

const char* ExpectedOutput = R"([1] create table item (id integer, name varchar(8), price real, amount decimal(10,2),
                   born datetime, qty smallint, opens time)
OK, 0 rows affected
[2] insert into item values (1, 'apple', 1.5, 12.34, '2024-12-31 23:59:58', 7, '23:59:59'),
                        (4294967296, NULL, -2.25, 0.5, '2000-01-01 00:00:00', 70000, '08:30:00.5')
OK, 2 rows affected
[3] select * from item order by id
id         | name  | price | amount | born                | qty   | opens
---------- | ----- | ----- | ------ | ------------------- | ----- | ---------------
1          | apple | 1.5   | 12.34  | 2024-12-31 23:59:58 | 7     | 23:59:59
4294967296 | NULL  | -2.25 | 0.5    | 2000-01-01 00:00:00 | 70000 | 08:30:00.500000
(2 rows)
[4] selec nothing
ERROR -1 (rc 1): [SQLite]near "selec": syntax error (1)
)";

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class QxrunSession : public ::testing::Test {
protected:
    void SetUp() override {
        WriteTraceProfile(folder_.File(L"trace.ini"), folder_.File(L"trace.log"));
        WriteScript(folder_.File(L"session.sql"), SessionScript);
    }
    QxrunResult Run(const std::wstring& dbms, const std::wstring& dbparm, const std::wstring& script) {
        return RunQxrun({L"--dbms", dbms, L"--dbparm", dbparm, L"--profile", folder_.File(L"trace.ini"),
                         folder_.File(script)},
                        folder_.Path());
    }
    std::vector<std::string> Log() { return MaskedLogLines(folder_.File(L"trace.log")); }
    std::string LogText() { return Joined(Log()); }

    TempFolder folder_;
};

}  // namespace

TEST_F(QxrunSession, TracedSessionWritesTheExpectedLog) {
    std::wstring db = folder_.File(L"session.db");
    QxrunResult run = Run(L"TRACE ODBC", SqliteDbParm(db, L";PWD=secret"), L"session.sql");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;   // the misspelt statement fails

    std::string log = Replaced(LogText(), Narrow(OdbcDatabasePath(db)), "<DB>");
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log, ExpectedLog);
    EXPECT_EQ(run.Output, ExpectedOutput);
}

TEST_F(QxrunSession, PrintedResultsAreTheSameWithAndWithoutTheTrace) {
    QxrunResult traced = Run(L"TRACE ODBC", SqliteDbParm(folder_.File(L"traced.db")), L"session.sql");
    QxrunResult direct = Run(L"ODBC", SqliteDbParm(folder_.File(L"direct.db")), L"session.sql");
    EXPECT_EQ(direct.ExitCode, traced.ExitCode);
    EXPECT_EQ(direct.Output, traced.Output);
    EXPECT_EQ(direct.Output, ExpectedOutput);
    // Only the traced run wrote the log.
    auto lines = Log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "(BLOCK): CONNECT TO TRACE ODBC:"), 1);
}

TEST_F(QxrunSession, BadInputFailsClearlyWithACompleteLog) {
    struct Case {
        const char* Name;
        const char* Script;
        std::wstring DbParm;
        int ExitCode;
        const char* Printed;
        const char* Logged;
    } cases[] = {
        {"syntax error", "select 1;\nselect * from where;\nselect 2;\n", SqliteDbParm(folder_.File(L"a.db")), 1,
         "ERROR -1 (rc 1): [SQLite]near \"where\": syntax error",
         "(BLOCK): *** ERROR -1 ***(rc 1) : [SQLite]near \"where\": syntax error (1)"},
        {"unknown table", "select * from missing;\n", SqliteDbParm(folder_.File(L"b.db")), 1,
         "ERROR -1 (rc 1): [SQLite]no such table: missing",
         "(BLOCK): *** ERROR -1 ***(rc 1) : [SQLite]no such table: missing (1)"},
        {"database in a folder that does not exist", "select 1;\n",
         L"ConnectString='Driver=SQLite3;Database=/no-such-folder-qxtra/c.db'", 2,
         "CONNECT FAILED: ERROR -1 (rc 14): Cannot open the database /no-such-folder-qxtra/c.db: its folder "
         "/no-such-folder-qxtra does not exist ([SQLite]connect failed)",
         "(BLOCK): *** ERROR -1 ***(rc 14) : Cannot open the database /no-such-folder-qxtra/c.db: its folder "
         "/no-such-folder-qxtra does not exist"},
        // NoCreat=1: SQLite's driver makes no new file, and says only "connect failed".
        {"database that does not exist", "select 1;\n", SqliteDbParm(folder_.File(L"absent.db"), L";NoCreat=1"), 2,
         "absent.db: it does not exist ([SQLite]connect failed)",
         "absent.db: it does not exist ([SQLite]connect failed)"},
        {"connect string without a driver", "select 1;\n", L"ConnectString='Database=d.db'", 2,
         "CONNECT FAILED: ERROR -1: [unixODBC][Driver Manager]Data source name not found",
         "(BLOCK): *** ERROR -1 *** : [unixODBC][Driver Manager]Data source name not found"},
        // No library was loaded, so no database file was tried either.
        {"driver that is not installed", "select 1;\n", L"ConnectString='Driver=QxNoSuchDriver;Database=d.db'", 2,
         "CONNECT FAILED: ERROR -1: [unixODBC][Driver Manager]Can't open lib 'QxNoSuchDriver'",
         "(BLOCK): *** ERROR -1 *** : [unixODBC][Driver Manager]Can't open lib 'QxNoSuchDriver'"},
        {"no connect string", "select 1;\n", L"PWD=x", 2, "holds no ConnectString",
         "(BLOCK): *** ERROR -1 *** : The DBParm holds no ConnectString"},
        // The commit fails on a deferred foreign key; what follows it must
        // not inherit that transaction.
        {"commit that fails",
         "create table p (id integer primary key);\n"
         "create table c (pid integer references p(id) deferrable initially deferred);\n"
         "insert into c values (5);\ninsert into p values (1);\nselect count(*) as n from p;\n",
         SqliteDbParm(folder_.File(L"f.db"), L";FKSupport=1"), 1,
         "[4] insert into p values (1)\nOK, 1 row affected\n[5] select count(*) as n from p\nn\n-\n1\n(1 row)",
         "(BLOCK): *** ERROR -1 ***(rc 19) : [SQLite]FOREIGN KEY constraint failed\n(BLOCK): ROLLBACK:"},
        // The rows before the one that cannot be carried are still printed.
        {"value that its column cannot carry",
         "create table t (d decimal(10,2));\ninsert into t values (1), (1.23e29);\nselect d from t order by rowid;\n",
         SqliteDbParm(folder_.File(L"g.db")), 1,
         "d\n-\n1\nFETCH of row 2 failed: ERROR -1: Column d holds '1.23e+29', which cannot be carried as a DECIMAL",
         "(BLOCK): *** ERROR -1 *** : Column d holds '1.23e+29', which cannot be carried as a DECIMAL"},
        {"value too long for its buffer",
         "create table t (s varchar(4));\ninsert into t values ('abcdefgh');\nselect s from t;\n",
         SqliteDbParm(folder_.File(L"e.db")), 1,
         "abcd\nTRUNCATED in row 1: The value of column s does not fit its buffer of 4",
         "(BLOCK): *** DBI_FETCHTRUNC ***  : The value of column s does not fit its buffer of 4 and was cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteFileW(folder_.File(L"trace.log").c_str());
        WriteScript(folder_.File(L"bad.sql"), c.Script);
        QxrunResult run = Run(L"TRACE ODBC", c.DbParm, L"bad.sql");
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
        EXPECT_NE(run.Output.find(c.Printed), std::string::npos) << run.Output;
        std::string log = LogText();
        EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
        // Complete: the connection was shut down, and that was the last line.
        EXPECT_EQ(Log().back(), "(BLOCK): SHUTDOWN DATABASE INTERFACE:") << log;
    }
}

// A mebibyte of text reaches the printed table and the log whole; one
// character more is cut, and both say so.
TEST_F(QxrunSession, LongValuesArriveWholeInPrintAndLog) {
    const std::string mebibyte(1 << 20, 'x');
    WriteScript(folder_.File(L"long.sql"),
                "create table l (t text);\ninsert into l values (printf('%.*c', 1048576, 'x'));\n"
                "select t from l;\nupdate l set t = t || 'y';\nselect t from l;\n");
    QxrunResult run = Run(L"TRACE ODBC", SqliteDbParm(folder_.File(L"long.db")), L"long.sql");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("\n" + mebibyte + "\n(1 row)"), std::string::npos);
    EXPECT_EQ(run.Output.find(mebibyte + "y"), std::string::npos);
    EXPECT_NE(run.Output.find("TRUNCATED in row 1: The value of column t does not fit its buffer of 1048576"),
              std::string::npos);
    std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "(BLOCK): \tt=" + mebibyte), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "(BLOCK): *** DBI_FETCHTRUNC ***  : The value of column t does not fit its buffer of "
                        "1048576 and was cut"),
              log.end());
}

// Every way of losing the log is said, with the file and the reason, and
// the run fails before a statement runs untraced: also a log that the trace
// could not create (its drive is missing, a file stands where a folder of
// its path should be) or whose path is longer than the trace holds.
TEST_F(QxrunSession, LostLogsAreSaidWithTheFileAndTheReason) {
    CreateDirectoryW(folder_.File(L"logs").c_str(), nullptr);
    WriteScript(folder_.File(L"afile"), "");
    const std::wstring underFile = folder_.File(L"afile\\sub\\x.log");
    WriteTraceProfile(folder_.File(L"under-file.ini"), underFile);
    // Not a full path as the trace reads one: it goes after the default
    // folder (qxrun's current folder) as written, which names no folder.
    WriteTraceProfile(folder_.File(L"slashes.ini"), L"C:/no-such-qxtra/x.log");
    const std::wstring tooLong = folder_.File(std::wstring(200, L'n') + L"\\" + std::wstring(60, L'n') + L".log");
    // Short alone, too long once it is put after the current folder.
    const std::wstring longRelative = std::wstring(250, L'r') + L".log";
    const std::wstring held = folder_.File(L"held.log");
    WriteScript(held, "");
    // Another program holds the log open and shares it with no one.
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    WriteTraceProfile(folder_.File(L"folder.ini"), folder_.File(L"logs"));
    WriteTraceProfile(folder_.File(L"held.ini"), held);
    struct Case {
        const wchar_t* Option;
        std::wstring Value;
        std::string Printed;
    } cases[] = {
        {L"--log", folder_.File(L"logs"), "the trace log " + Narrow(folder_.File(L"logs")) + " is a folder"},
        {L"--log", held, "the trace log " + Narrow(held) + " cannot be written: "},
        {L"--profile", folder_.File(L"folder.ini"), "the trace log " + Narrow(folder_.File(L"logs")) + " is a folder"},
        {L"--profile", folder_.File(L"held.ini"), "the trace log " + Narrow(held) + " cannot be written: "},
        {L"--profile", folder_.File(L"missing.ini"),
         "the profile " + Narrow(folder_.File(L"missing.ini")) + " cannot be read: "},
        {L"--log", L"Q:\\no-such-drive\\x.log",
         "the trace log Q:\\no-such-drive\\x.log cannot be created: no folder of its path exists"},
        {L"--profile", folder_.File(L"under-file.ini"),
         "the trace log " + Narrow(underFile) + " cannot be created: " + Narrow(folder_.File(L"afile")) +
             " is a file, not a folder"},
        {L"--profile", folder_.File(L"slashes.ini"),
         "the trace log " + Narrow(folder_.File(L"C:/no-such-qxtra/x.log")) + " cannot be created: "},
        {L"--log", tooLong,
         "the trace log " + Narrow(tooLong) + " has a path of " + std::to_string(tooLong.size()) +
             " characters; the trace takes at most 259"},
        {L"--log", longRelative,
         "the trace log " + Narrow(folder_.File(longRelative)) + " has a path of " +
             std::to_string(folder_.File(longRelative).size()) + " characters; the trace takes at most 259"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Printed);
        QxrunResult run = RunQxrun({L"--dbms", L"TRACE ODBC", L"--dbparm", SqliteDbParm(folder_.File(L"lost.db")),
                                    c.Option, c.Value, folder_.File(L"session.sql")},
                                   folder_.Path());
        EXPECT_EQ(run.ExitCode, 2) << run.Output;
        EXPECT_NE(run.Output.find(c.Printed), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("[1] create table"), std::string::npos) << run.Output;
    }
    CloseHandle(holder);
}

// A DBParm that switches the trace's output off asks for no log: none is
// written, and none is missed.
TEST_F(QxrunSession, TraceSwitchedOffWritesNoLogAndMissesNone) {
    const std::wstring log = folder_.File(L"off.log");
    QxrunResult run = RunQxrun({L"--dbms", L"TRACE ODBC", L"--dbparm",
                                SqliteDbParm(folder_.File(L"off.db")) + L",QXTrace=0", L"--log", log,
                                folder_.File(L"session.sql")},
                               folder_.Path());
    EXPECT_EQ(run.ExitCode, 1) << run.Output;   // the misspelt statement fails
    EXPECT_EQ(run.Output.find("could not write"), std::string::npos) << run.Output;
    EXPECT_EQ(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(QxrunSession, CommandLinesThatCannotRunAreRefused) {
    struct Case {
        std::vector<std::wstring> Args;
        const char* Printed;
    } cases[] = {
        {{L"--dbms", L"ODBC"}, "no script given"},
        {{L"session.sql"}, "--dbms is required"},
        {{L"--dbms", L"ODBC", L"--bogus", L"session.sql"}, "unknown option --bogus"},
        {{L"--dbms", L"ODBC", L"--connections", L"65", L"session.sql"}, "--connections takes a number from 1 to 64"},
        {{L"--dbms", L"ODBC", L"--log", L"x.log", L"--profile", L"p.ini", L"session.sql"}, "cannot be combined"},
        {{L"--dbms", L"ODBC", L"missing.sql"}, "cannot read the script missing.sql: File not found"},
        {{L"--dbms", L"ODBC", L"."}, "cannot read the script .: it is a folder"},
        // Latin-1 text would reach the database with its letters replaced.
        {{L"--dbms", L"ODBC", L"latin1.sql"},
         "cannot read the script latin1.sql: line 2 is not UTF-8 text (save the script as UTF-8, or as UTF-16"},
        // A NUL would end the statement's text for the driver, which would
        // run only "delete from t".
        {{L"--dbms", L"ODBC", L"zero.sql"},
         "cannot read the script zero.sql: line 2 holds a NUL character, at which its statement would end"},
        {{L"--dbms", L"ODBC", L"utf16.sql"},
         "cannot read the script utf16.sql: line 1 holds a NUL character, at which its statement would end (is the "
         "script UTF-16 without its byte-order mark?)"},
        {{L"--dbms", L"ODBC", L"marked16.sql"}, "cannot read the script marked16.sql: line 1 holds a NUL character"},
        {{L"--dbms", L"NOSUCH", L"session.sql"}, "DBMS NOSUCH is not supported"},
        {{L"--dbms", L" trace ", L"session.sql"},
         "--dbms trace names no driver to trace: give its name after it, as in \"TRACE ODBC\""},
        {{L"--dbms", L"TRACE ODBC", L"--log", L"", L"session.sql"}, "--log needs a file name"},
        {{L"--dbms", L"ODBC", L"--log", L"x.log", L"session.sql"},
         "--log needs a traced DBMS such as \"TRACE ODBC\": a run straight to the driver writes no trace log"},
        {{L"--dbms", L"ODBC", L"--dbparm", L"ConnectString='Driver=SQLite3;Database=x.db", L"session.sql"},
         "--dbparm: the apostrophe at character 15 opens a value that is never closed"},
        {{L"--dbms", L"ODBC", L"--dbparm", L"A='it''s',B='x", L"session.sql"},
         "--dbparm: the apostrophe at character 13 opens"},
    };
    WriteScript(folder_.File(L"latin1.sql"), "select 1;\nselect 'caf\xE9';\n");
    WriteScript(folder_.File(L"zero.sql"), std::string("select 1;\ndelete from t\0 where id = 5;\n", 39));
    WriteScript(folder_.File(L"utf16.sql"), std::string("s\0e\0l\0e\0c\0t\0 \0\x31\0;\0\n\0", 20));
    WriteScript(folder_.File(L"marked16.sql"), std::string("\xFF\xFEs\0\0\0;\0", 8));
    for (const auto& c : cases) {
        QxrunResult run = RunQxrun(c.Args, folder_.Path());
        EXPECT_EQ(run.ExitCode, 2) << run.Output;
        EXPECT_NE(run.Output.find(c.Printed), std::string::npos) << run.Output;
    }
}

// A script's own transactions and savepoints decide what is kept, and a
// trigger's body is one statement; qxrun commits only outside them.
TEST_F(QxrunSession, ScriptTransactionsAndTriggersRunAsWritten) {
    WriteScript(folder_.File(L"tx.sql"),
                "create table t (a);\ncreate table audit (n);\n"
                "create trigger g after insert on t begin\n"
                "  insert into audit values (case when new.a > 1 then 'big' else 'small' end);\nend;\n"
                "begin;\ninsert into t values (1);\ninsert into nosuch values (1);\nrollback;\n"
                "begin transaction;\ninsert into t values (2);\nsavepoint s;\ninsert into t values (3);\n"
                "rollback to s;\ncommit;\n"
                "savepoint outer1;\ninsert into t values (4);\nrelease outer1;\n"
                "select (select group_concat(a) from t) as t, (select group_concat(n) from audit) as audit;\n"
                "commit;\nbegin;\nbegin;\ninsert into t values (5);\n");
    for (const wchar_t* autoCommit : {L"", L",AutoCommit=1"}) {
        SCOPED_TRACE(Narrow(autoCommit));
        DeleteFileW(folder_.File(L"tx.db").c_str());
        QxrunResult run = Run(L"TRACE ODBC", SqliteDbParm(folder_.File(L"tx.db")) + autoCommit, L"tx.sql");
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        EXPECT_NE(run.Output.find("t   | audit\n--- | -------\n2,4 | big,big\n(1 row)"), std::string::npos)
            << run.Output;
        if (autoCommit[0]) continue;   // there the data source answers for itself
        EXPECT_EQ(run.Output.find("cannot start a transaction"), std::string::npos) << run.Output;
        EXPECT_NE(run.Output.find("[18] commit\nERROR: no transaction is open to commit\n"), std::string::npos);
        EXPECT_NE(run.Output.find("[20] begin\nERROR: a transaction is already open (begun by statement 19)"),
                  std::string::npos);
        EXPECT_NE(run.Output.find("qxrun: the transaction begun by statement 19 was never committed: rolled back"),
                  std::string::npos);
    }
    // What the script never committed is not kept.
    WriteScript(folder_.File(L"count.sql"), "select count(*) as n from t;\n");
    QxrunResult count = Run(L"ODBC", SqliteDbParm(folder_.File(L"tx.db")), L"count.sql");
    EXPECT_NE(count.Output.find("n\n-\n2\n"), std::string::npos) << count.Output;
}

// Characters outside ASCII in the database's file name and outside the
// Basic Multilingual Plane in the SQL text arrive as they were written.
TEST_F(QxrunSession, NonAsciiFileNamesAndStatementsArriveWhole) {
    WriteScript(folder_.File(L"wide.sql"), "create table \xE6\x95\xB0 (v text);\n"
                                           "insert into \xE6\x95\xB0 values ('x\xF0\x9F\x98\x80y');\n"
                                           "select v, length(v) as \"n\xF0\x9F\x98\x80\" from \xE6\x95\xB0 where v like '%\xF0\x9F\x98\x80%';\n");
    const std::wstring name = L"\u6570\u636E \u00FC.db";
    QxrunResult run = Run(L"TRACE ODBC", L"ConnectString='Driver=SQLite3;Database=" + name + L"'", L"wide.sql");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("x\xF0\x9F\x98\x80y | 3\n(1 row)"), std::string::npos) << run.Output;
    EXPECT_NE(GetFileAttributesW(folder_.File(name).c_str()), INVALID_FILE_ATTRIBUTES);
    std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "(BLOCK): \tv=x\xF0\x9F\x98\x80y\tn\xF0\x9F\x98\x80=3"), log.end())
        << LogText();
}

// PRAGMA, VACUUM and ATTACH do nothing or fail inside a transaction, which
// the driver would begin before each of them: they run by themselves.
TEST_F(QxrunSession, StatementsThatNeedNoTransactionAroundThemTakeEffect) {
    WriteScript(folder_.File(L"pragma.sql"),
                "pragma foreign_keys = on;\ncreate table p (id integer primary key);\n"
                "create table c (pid integer references p(id));\ninsert into c values (5);\n"
                "vacuum;\nattach database 'other.db' as other;\ncreate table other.x (a);\n"
                "detach other;\nselect count(*) as n from c;\n");
    QxrunResult run = Run(L"TRACE ODBC", SqliteDbParm(folder_.File(L"pragma.db")), L"pragma.sql");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;   // the foreign key holds
    EXPECT_NE(run.Output.find("[4] insert into c values (5)\nERROR -1 (rc 19): [SQLite]FOREIGN KEY constraint failed"),
              std::string::npos)
        << run.Output;
    for (const char* ok : {"[5] vacuum\nOK", "[6] attach database 'other.db' as other\nOK",
                           "[7] create table other.x (a)\nOK", "[8] detach other\nOK", "n\n-\n0\n"})
        EXPECT_NE(run.Output.find(ok), std::string::npos) << ok << "\n" << run.Output;
}

// Blanks around the DBMS text are no part of the driver's name.
TEST_F(QxrunSession, BlanksAroundTheDbmsTextAreIgnored) {
    for (const wchar_t* dbms : {L"  TRACE ODBC ", L" ODBC\t"}) {
        DeleteFileW(folder_.File(L"blank.db").c_str());
        QxrunResult run = Run(dbms, SqliteDbParm(folder_.File(L"blank.db")), L"session.sql");
        EXPECT_EQ(run.ExitCode, 1) << run.Output;   // the misspelt statement fails
        EXPECT_NE(run.Output.find("(2 rows)"), std::string::npos) << run.Output;
    }
    EXPECT_EQ(Log().at(4), "(BLOCK): CONNECT TO TRACE ODBC:");
}

// The name is one that an 8-bit profile file could not carry.
TEST_F(QxrunSession, LogOptionSendsTheTraceToTheNamedFile) {
    const std::wstring name = L"\u0416\u0443\u0440\u043D\u0430\u043B.log";
    QxrunResult run = RunQxrun({L"--dbms", L"TRACE ODBC", L"--dbparm", SqliteDbParm(folder_.File(L"l.db")),
                                L"--log", name, folder_.File(L"session.sql")},
                               folder_.Path());
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    // That log has the timings of the trace's default options.
    std::vector<std::string> lines = MaskedLogLines(folder_.File(name));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("(BLOCK): SHUTDOWN DATABASE INTERFACE: (", 0), 0u) << lines.back();
}

// A value stored in the database that holds a whole forged request (line
// breaks, another block's prefix, a timing and an error) stays on its own
// row line: the log has no line of any block but qxrun's.
TEST_F(QxrunSession, DataThatLooksLikeTraceLinesForgesNone) {
    WriteScript(folder_.File(L"forge.sql"),
                "create table t (v text);\n"
                "insert into t values ('x' || char(13, 10) || '(00000000DEADBEEF): PREPARE:' || char(13, 10) ||\n"
                "  '(00000000DEADBEEF): delete from payroll (4321.000 MS)' || char(13, 10) ||\n"
                "  '(00000000DEADBEEF): *** ERROR -1 *** : forged' || char(9) || 'end');\n"
                "select v from t;\n");
    QxrunResult run = Run(L"TRACE ODBC", SqliteDbParm(folder_.File(L"forge.db")), L"forge.sql");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(BlockAddresses(folder_.File(L"trace.log")).size(), 1u);
    std::vector<std::string> log = Log();
    const std::string row = Narrow(L"(BLOCK): \tv=x\u240D\u240A(00000000DEADBEEF): PREPARE:\u240D\u240A"
                                   L"(00000000DEADBEEF): delete from payroll (4321.000 MS)\u240D\u240A"
                                   L"(00000000DEADBEEF): *** ERROR -1 *** : forged\u2409end");
    EXPECT_NE(std::find(log.begin(), log.end(), row), log.end()) << LogText();
}

// Under Windows aux.sql, com1.ini and con.log name devices in every folder:
// a script or profile of such a name is read from its file (read from the
// device, the run would wait on a serial port for ever), and a log of such
// a name, which the trace would open as the device, is refused.
TEST_F(QxrunSession, FilesNamedLikeDevicesAreFilesOrRefused) {
    // Made by their literal paths: by these names the test would reach the devices too.
    WriteScript(L"\\\\?\\" + folder_.File(L"aux.sql"), "select 1 as one;\n");
    WriteTraceProfile(L"\\\\?\\" + folder_.File(L"com1.ini"), folder_.File(L"device.log"));
    QxrunResult run = RunQxrun({L"--dbms", L"TRACE ODBC", L"--dbparm", SqliteDbParm(folder_.File(L"dev.db")),
                                L"--profile", L"com1.ini", L"aux.sql"},
                               folder_.Path(), 20000);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("[1] select 1 as one\none\n---\n1\n(1 row)\n"), std::string::npos) << run.Output;
    std::vector<std::string> log = MaskedLogLines(folder_.File(L"device.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "(BLOCK): SHUTDOWN DATABASE INTERFACE:");

    QxrunResult logged = RunQxrun({L"--dbms", L"TRACE ODBC", L"--dbparm", SqliteDbParm(folder_.File(L"dev.db")),
                                   L"--log", L"con.log", L"aux.sql"},
                                  folder_.Path(), 20000);
    EXPECT_EQ(logged.ExitCode, 2) << logged.Output;
    EXPECT_NE(logged.Output.find("names the device CON, not a file: give the log another name"), std::string::npos)
        << logged.Output;
    EXPECT_EQ(logged.Output.find("[1] select"), std::string::npos) << logged.Output;
}
