// One trace log shared by several connections: the connections of one qxrun
// process, and two qxrun processes running at once. Every line each of them
// writes alone must be in the shared log, whole.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include "tests/e2e/QxrunProcess.h"
#include "tests/support/TestFiles.h"

namespace {

// The trace lines of a log (banner and empty lines left out), block masked.
std::vector<std::string> TraceLines(const std::wstring& log) {
    std::vector<std::string> lines;
    for (const auto& line : MaskedLogLines(log))
        if (line.rfind("(BLOCK): ", 0) == 0) lines.push_back(line);
    return lines;
}

// The lines of each block of a log, in order, without their prefix.
std::map<std::string, std::vector<std::string>> LinesByBlock(const std::wstring& log) {
    std::map<std::string, std::vector<std::string>> byBlock;
    std::string text = Narrow(ReadLogText(log));
    size_t start = 0;
    while ((start = text.find("\r\n(", start)) != std::string::npos) {
        start += 2;
        size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.size() > 20 && line.compare(17, 3, "): ") == 0)
            byBlock[line.substr(1, 16)].push_back(line.substr(20));
    }
    return byBlock;
}

std::string Script(const std::string& table, int inserts) {
    std::string script = "create table " + table + " (id integer, note varchar(20));\n";
    for (int i = 0; i < inserts; ++i)
        script += "insert into " + table + " values (" + std::to_string(i) + ", 'row of " + table + "');\n";
    return script + "select id, note from " + table + " order by id;\n";
}

class SharedLog : public ::testing::Test {
protected:
    QxrunResult Traced(const std::wstring& log, const std::wstring& db, const std::wstring& script,
                       std::vector<std::wstring> extra = {}) {
        std::wstring profile = log + L".ini";
        WriteTraceProfile(profile, log);
        std::vector<std::wstring> args = {L"--dbms", L"TRACE ODBC", L"--dbparm", SqliteDbParm(db),
                                          L"--profile", profile};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(script);
        return RunQxrun(args, folder_.Path());
    }
    TempFolder folder_;
};

}  // namespace

TEST_F(SharedLog, EveryConnectionOfOneProcessHasItsWholeSequence) {
    std::wstring seed = folder_.File(L"seed.sql"), work = folder_.File(L"work.sql");
    WriteScript(seed, "create table seed (id integer, name varchar(10));\n"
                      "insert into seed values (1, 'one'), (2, 'two');\n"
                      "create table hits (id integer);\n");
    WriteScript(work, "insert into hits values (1);\nselect id, name from seed order by id;\n");
    std::wstring db = folder_.File(L"shared.db");
    ASSERT_EQ(Traced(folder_.File(L"seed.log"), db, seed).ExitCode, 0);

    QxrunResult alone = Traced(folder_.File(L"alone.log"), db, work);
    ASSERT_EQ(alone.ExitCode, 0) << alone.Output;
    QxrunResult three = Traced(folder_.File(L"three.log"), db, work, {L"--connections", L"3"});
    ASSERT_EQ(three.ExitCode, 0) << three.Output;

    auto single = LinesByBlock(folder_.File(L"alone.log"));
    ASSERT_EQ(single.size(), 1u);
    const std::vector<std::string>& expected = single.begin()->second;
    auto byBlock = LinesByBlock(folder_.File(L"three.log"));
    ASSERT_EQ(byBlock.size(), 3u);
    for (const auto& block : byBlock) EXPECT_EQ(block.second, expected) << block.first;
}

TEST_F(SharedLog, TwoProcessesAtOnceLoseAndMixNoLine) {
    std::wstring scriptA = folder_.File(L"a.sql"), scriptB = folder_.File(L"b.sql");
    WriteScript(scriptA, Script("alpha", 40));
    WriteScript(scriptB, Script("beta", 40));
    ASSERT_EQ(Traced(folder_.File(L"a.log"), folder_.File(L"a.db"), scriptA).ExitCode, 0);
    ASSERT_EQ(Traced(folder_.File(L"b.log"), folder_.File(L"b.db"), scriptB).ExitCode, 0);
    // The same database files again, so that every line can be the same.
    DeleteFileW(folder_.File(L"a.db").c_str());
    DeleteFileW(folder_.File(L"b.db").c_str());

    QxrunResult a, b;
    std::wstring shared = folder_.File(L"shared.log");
    std::thread first([&] { a = Traced(shared, folder_.File(L"a.db"), scriptA); });
    std::thread second([&] { b = Traced(shared, folder_.File(L"b.db"), scriptB); });
    first.join();
    second.join();
    ASSERT_EQ(a.ExitCode, 0) << a.Output;
    ASSERT_EQ(b.ExitCode, 0) << b.Output;

    std::vector<std::string> expected = TraceLines(folder_.File(L"a.log"));
    std::vector<std::string> fromB = TraceLines(folder_.File(L"b.log"));
    expected.insert(expected.end(), fromB.begin(), fromB.end());
    std::vector<std::string> got = TraceLines(shared);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), expected.size());
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty() && extra.empty()) << "missing " << ::testing::PrintToString(missing)
                                                  << "\nextra " << ::testing::PrintToString(extra);
    // The two processes' lines are told apart by their block addresses.
    EXPECT_EQ(BlockAddresses(shared).size(), 2u);
    // Both banners are there too.
    auto lines = MaskedLogLines(shared);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "/*DATE*/"), 2);
}

// A writer that creates a new log shares it with no other writer until it
// has marked it. A second qxrun meeting the log in that moment waits for it,
// as the trace does, instead of refusing it as a file it cannot write.
TEST_F(SharedLog, LogThatAnotherWriterIsCreatingIsWaitedFor) {
    std::wstring script = folder_.File(L"w.sql");
    WriteScript(script, "select 1 as one;\n");
    const std::wstring log = folder_.File(L"new.log");
    HANDLE creating = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(creating, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(creating, "\xFF\xFE", 2, &written, nullptr);
    // qxrun reaches its check of the log about 100 ms after it starts; the
    // creator lets the log go well inside the 500 ms that qxrun waits.
    std::thread creator([creating] {
        Sleep(400);
        CloseHandle(creating);
    });
    QxrunResult run = Traced(log, folder_.File(L"w.db"), script);
    creator.join();
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("cannot be written"), std::string::npos) << run.Output;
    auto lines = TraceLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "(BLOCK): SHUTDOWN DATABASE INTERFACE:");
}
