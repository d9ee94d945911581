// A bounded log that rolls, driven through the real QXTRA.dll by one traced
// connection (the many-process roll is in tests/concurrency): the count of
// files kept, every request's text exactly once across the kept files and
// those the roll removed, and what happens when a roll cannot be made - a
// reader holding the log without delete sharing, a full disk, a rolled name
// taken by a folder, a log folder that goes away - and with a bound smaller
// than one request and two names of one file.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "tests/support/IatHook.h"
#include "tests/support/LogSet.h"
#include "tests/support/RemovalHook.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceHarness.h"

namespace {

enum : uint32_t { Prepare = 21 };

// Numbered files (files only) beside the harness's log.
size_t NumberedFiles(const std::wstring& folder) {
    size_t n = 0;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((folder + L"\\dbtrace.*.log").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do n += !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    while (FindNextFileW(search, &data));
    FindClose(search);
    return n;
}

std::wstring Statement(int i) { return L"SELECT " + std::to_wstring(i) + L" FROM PRODUCTION_TABLE"; }

// Prepares statements from..to-1 on the harness's connection.
void Prepares(TraceHarness& h, int from, int to) {
    for (int i = from; i < to; ++i) {
        std::wstring sql = Statement(i);
        h.Block().SqlText = sql.c_str();
        h.Request(Prepare);
    }
    h.Block().SqlText = nullptr;
}

// Every statement from..to-1 exactly once, in order, in the joined log (its
// timing may stand on a fresh line after a roll).
std::string EveryStatementOnce(const std::wstring& joined, int from, int to) {
    size_t last = 0;
    for (int i = from; i < to; ++i) {
        std::wstring line = L"): " + Statement(i);
        size_t n = CountOf(joined, line);
        if (n != 1) return "statement " + std::to_string(i) + " appears " + std::to_string(n) + " times";
        size_t at = joined.find(line);
        if (at < last) return "statement " + std::to_string(i) + " is out of order";
        last = at;
    }
    return "";
}

class RollingLogTest : public ::testing::Test {
protected:
    RollingLogTest() {
        h.SetOption(L"MaxLogSizeKB", 64);
        h.SetOption(L"LogFilesKept", 3);
    }
    std::wstring Removed() const { return h.Folder().File(L"removed"); }
    std::wstring Joined(std::string* problem) {
        return JoinLogSet(ReadLogSet({h.Folder().Path(), Removed()}, L"dbtrace"), problem);
    }
    TraceHarness h;
};

TEST_F(RollingLogTest, KeepsTheCountAndEveryRequestOnce) {
    for (DWORD kept : {0u, 1u, 3u}) {
        SCOPED_TRACE("kept " + std::to_string(kept));
        TraceHarness run;
        run.SetOption(L"MaxLogSizeKB", 64);
        run.SetOption(L"LogFilesKept", kept);
        MoveAsideRemovals removals(TraceHarness::TraceModule(), run.Folder().File(L"removed"));
        ASSERT_TRUE(removals.Installed());
        const int requests = 2500;   // about 320 KB: five rolls or more
        for (int i = 0; i < requests; ++i) {
            std::wstring sql = Statement(i);
            run.Block().SqlText = sql.c_str();
            run.Request(Prepare);
            // A roll removes what it must before the request returns.
            if (i % 50 == 0) {
                ASSERT_LE(NumberedFiles(run.Folder().Path()), kept) << "at request " << i;
            }
        }
        run.Request(219);
        std::vector<LogSetFile> files = ReadLogSet({run.Folder().Path(), run.Folder().File(L"removed")}, L"dbtrace");
        ASSERT_GE(files.size(), 5u);
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(uint32_t(i + 1), files[i].Generation) << Narrow(files[i].Path);
            EXPECT_LE(files[i].Text.size() * 2, 64u * 1024 + 512) << Narrow(files[i].Path);
        }
        EXPECT_EQ(kept, NumberedFiles(run.Folder().Path()));
        std::string problem;
        std::wstring joined = JoinLogSet(files, &problem);
        EXPECT_EQ("", problem);
        EXPECT_EQ("", EveryStatementOnce(joined, 0, requests));
    }
}

TEST_F(RollingLogTest, AReaderWithoutDeleteSharingHoldsTheRollBackButNothingIsLost) {
    h.Request(Prepare);   // makes the log
    HANDLE reader = CreateFileW(h.LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    Prepares(h, 0, 1500);   // three times the bound
    EXPECT_EQ(0u, NumberedFiles(h.Folder().Path()));
    EXPECT_GT(ReadFileBytes(h.LogPath()).size(), 3u * 64 * 1024);
    CloseHandle(reader);
    Prepares(h, 1500, 2000);   // the next try, once the log has grown by a share of its bound, rolls
    EXPECT_GE(NumberedFiles(h.Folder().Path()), 1u);
    std::string problem;
    EXPECT_EQ("", EveryStatementOnce(Joined(&problem), 0, 2000));
    EXPECT_EQ("", problem);
}

// Each run larger than the bound gets a file of its own: the request goes
// whole into the file after the one that had text already, never split and
// never rolled again and again.
TEST_F(RollingLogTest, ABoundSmallerThanOneRequestGivesEachRequestAFile) {
    MoveAsideRemovals removals(TraceHarness::TraceModule(), Removed());
    const std::wstring filler(40000, L'x');   // 80 KB of text in one statement
    std::vector<std::wstring> statements;
    for (int i = 0; i < 6; ++i) {
        statements.push_back(L"SELECT " + std::to_wstring(i) + L" /*" + filler + L"*/");
        h.Block().SqlText = statements.back().c_str();
        h.Request(Prepare);
    }
    h.Request(219);
    std::vector<LogSetFile> files = ReadLogSet({h.Folder().Path(), Removed()}, L"dbtrace");
    EXPECT_LE(files.size(), 8u);
    std::string problem;
    std::wstring joined = JoinLogSet(files, &problem);
    EXPECT_EQ("", problem);
    for (const std::wstring& statement : statements) EXPECT_EQ(1u, CountOf(joined, L"): " + statement));
    for (const LogSetFile& file : files) EXPECT_LE(CountOf(file.Text, filler), 1u) << Narrow(file.Path);
}

// A name whose last part ends in dots or blanks names the file without them
// ("trace." is the file "trace"): its numbered files are found again, so the
// count kept holds for it as for any other name.
TEST_F(RollingLogTest, ANameEndingInADotOrBlankKeepsTheCount) {
    for (const wchar_t* name : {L"trace.", L"trace.log ", L"trace.log. ."}) {
        SCOPED_TRACE(Narrow(name));
        TraceHarness run;
        run.SetOption(L"MaxLogSizeKB", 64);
        run.SetOption(L"LogFilesKept", 1);
        run.SetLogName(name);
        Prepares(run, 0, 2500);   // five rolls or more
        run.Request(219);
        size_t numbered = 0;
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW(run.Folder().File(L"trace.*").c_str(), &data);
        ASSERT_NE(INVALID_HANDLE_VALUE, search);
        do numbered += std::wstring(data.cFileName).find(L".000000") != std::wstring::npos;
        while (FindNextFileW(search, &data));
        FindClose(search);
        EXPECT_EQ(1u, numbered);
    }
}

// A folder under the next numbered name is left alone: the roll takes the
// number after it, and the generations keep the names' order.
TEST_F(RollingLogTest, ARolledNameTakenByAFolderIsSkipped) {
    const std::wstring folder = h.Folder().File(L"dbtrace.0000000001.log");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    Prepares(h, 0, 1000);
    EXPECT_TRUE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(FileExists(h.Folder().File(L"dbtrace.0000000002.log")));
    std::vector<LogSetFile> files = ReadLogSet({h.Folder().Path()}, L"dbtrace");
    ASSERT_GE(files.size(), 3u);
    EXPECT_EQ(2u, files[0].Generation);   // a new log takes the number after every numbered name
    EXPECT_EQ(3u, files[1].Generation);
    std::string problem;
    EXPECT_EQ("", EveryStatementOnce(JoinLogSet(files, &problem), 0, 1000));
    EXPECT_EQ("", problem);
}

// The folder is moved away while the log is open (Wine, like any Unix
// program, allows it): the roll cannot rename the log any more, and the
// connection goes on writing in the file it holds, now in the moved folder.
TEST_F(RollingLogTest, ALogFolderThatGoesAwayStopsTheRollsButNotTheLog) {
    const std::wstring logs = h.Folder().File(L"logs"), moved = h.Folder().File(L"moved");
    h.SetLogName(logs + L"\\dbtrace.log");
    Prepares(h, 0, 500);
    ASSERT_TRUE(FileExists(logs + L"\\dbtrace.0000000001.log"));
    if (!MoveFileW(logs.c_str(), moved.c_str())) GTEST_SKIP() << "this platform keeps a folder with open files in place";
    Prepares(h, 500, 1500);
    EXPECT_FALSE(FileExists(logs));
    h.Request(219);
    std::string problem;
    EXPECT_EQ("", EveryStatementOnce(JoinLogSet(ReadLogSet({moved}, L"dbtrace"), &problem), 0, 1500));
    EXPECT_EQ("", problem);
}

// A disk that fills while the roll makes the new log: the new file is taken
// away again, the log goes back to its name, everyone writes on in it, and a
// later roll succeeds once there is room.
bool g_diskFull = false;
BOOL WINAPI FullDiskWriteFile(HANDLE file, const void* bytes, DWORD count, DWORD* written, OVERLAPPED* at) {
    if (!g_diskFull) return WriteFile(file, bytes, count, written, at);
    if (written) *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

TEST_F(RollingLogTest, AFullDiskDuringTheRollKeepsEveryoneInTheCurrentLog) {
    IatHook full(TraceHarness::TraceModule(), "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(&FullDiskWriteFile));
    ASSERT_TRUE(full.Installed());
    Prepares(h, 0, 1);
    g_diskFull = true;
    Prepares(h, 1, 1000);
    g_diskFull = false;
    EXPECT_EQ(0u, NumberedFiles(h.Folder().Path()));
    EXPECT_GT(ReadFileBytes(h.LogPath()).size(), 2u * 64 * 1024);
    Prepares(h, 1000, 1500);
    EXPECT_GE(NumberedFiles(h.Folder().Path()), 1u);
    std::string problem;
    EXPECT_EQ("", EveryStatementOnce(Joined(&problem), 0, 1500));
    EXPECT_EQ("", problem);
}

// Two connections whose names are one file: spelled in other letter case,
// and through a second link to the file. A writer whose name still leads to
// the rolled file goes on appending there; nothing is lost or doubled.
TEST_F(RollingLogTest, TwoNamesOfOneFileLoseNothing) {
    for (bool hardLink : {false, true}) {
        SCOPED_TRACE(hardLink ? "a second link" : "other letter case");
        TraceHarness a;
        a.SetOption(L"MaxLogSizeKB", 64);
        a.SetOption(L"LogFilesKept", 1000);
        a.SetLogName(a.LogPath());
        a.Request(3);
        const std::wstring other = hardLink ? a.Folder().File(L"link.log") : a.Folder().File(L"DBTRACE.LOG");
        if (hardLink && !CreateHardLinkW(other.c_str(), a.LogPath().c_str(), nullptr))
            GTEST_SKIP() << "no hard links here";
        a.SetLogName(other);
        RequestBlock b = {};
        wcscpy(b.DbmsText, L"TRACE MOCK");
        b.MemoryPool = a.Block().MemoryPool;
        auto dispatch = reinterpret_cast<int32_t (*)(RequestBlock*)>(
            reinterpret_cast<void*>(GetProcAddress(TraceHarness::TraceModule(), "TraceMainDispatcher")));
        b.Command = 3;
        dispatch(&b);
        ASSERT_NE(nullptr, b.TraceContextSlot);
        std::vector<std::wstring> texts;
        for (int i = 0; i < 1200; ++i) {
            // A alone until well past its first roll, then both in turn.
            RequestBlock& block = i < 400 || i % 2 ? a.Block() : b;
            texts.push_back(Statement(i));
            block.SqlText = texts.back().c_str();
            block.Command = Prepare;
            dispatch(&block);
        }
        b.Command = 219;
        dispatch(&b);
        a.Request(219);
        std::string problem;
        std::wstring joined = JoinLogSet(ReadLogSet({a.Folder().Path()}, L"dbtrace"), &problem);
        EXPECT_EQ("", problem);
        EXPECT_EQ("", EveryStatementOnce(joined, 0, 400));
        for (int i = 400; i < 1200; ++i) ASSERT_EQ(1u, CountOf(joined, L"): " + Statement(i))) << i;
        // The second link was never rolled as a log of its own.
        if (hardLink) {
            EXPECT_FALSE(FileExists(a.Folder().File(L"link.0000000001.log")));
        }
    }
}

}  // namespace
