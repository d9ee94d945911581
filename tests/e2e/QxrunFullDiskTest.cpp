// A disk that fills while qxrun runs, as a file-size limit gives it: this
// program runs under a limit (file-size-limit.sh), so the trace's writes past
// it fail as on a full disk while the run goes on. qxrun must not report
// success for a log that lost the rest of the session: exit 2, with the file
// and what is missing.
#include <gtest/gtest.h>
#include <string>
#include "tests/e2e/QxrunProcess.h"
#include "tests/support/TestFiles.h"

TEST(QxrunFullDisk, LogThatLostTheEndOfTheRunFailsIt) {
    TempFolder folder;
    const std::wstring log = folder.File(L"full.log");
    WriteTraceProfile(folder.File(L"trace.ini"), log);
    // About 8 MB of trace from 4,000 rows of 1,000 characters: past the
    // limit of 4 MiB that the test runs under.
    WriteScript(folder.File(L"rows.sql"),
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < 4000)\n"
                "select i, printf('%.*c', 1000, 'x') as t from n;\nselect 1 as one;\n");
    QxrunResult run = RunQxrun({L"--dbms", L"TRACE ODBC", L"--dbparm", SqliteDbParm(folder.File(L"rows.db")),
                                L"--profile", folder.File(L"trace.ini"), folder.File(L"rows.sql")},
                               folder.Path(), 240000);
    EXPECT_EQ(run.ExitCode, 2) << run.Output.substr(run.Output.size() > 2000 ? run.Output.size() - 2000 : 0);
    // Every statement ran; the run is failed only for its log.
    EXPECT_NE(run.Output.find("[2] select 1 as one\none\n---\n1\n(1 row)"), std::string::npos);
    EXPECT_NE(run.Output.find("qxrun: the trace log " + Narrow(log) + " lacks the end of this run: its last "
                              "request, SHUTDOWN DATABASE INTERFACE of block ("),
              std::string::npos)
        << run.Output.substr(run.Output.size() > 2000 ? run.Output.size() - 2000 : 0);
    EXPECT_NE(run.Output.find("(was the disk full?)"), std::string::npos);
    EXPECT_LE(ReadFileBytes(log).size(), size_t(4) << 20);   // the limit was in force
}
