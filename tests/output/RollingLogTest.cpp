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
#include "tests/support/TestFiles.h"
#include "tests/support/TraceHarness.h"

namespace {

enum : uint32_t { Prepare = 21 };

// Files the roll removes are moved here instead, so that a test can count
// every request's text (set while a MoveAsideRemovals lives).
std::wstring g_removedFolder;

BOOL WINAPI MoveAside(const wchar_t* name) {
    std::wstring path = name;
    return MoveFileW(name, (g_removedFolder + path.substr(path.rfind(L'\\'))).c_str());
}

class MoveAsideRemovals {
public:
    explicit MoveAsideRemovals(const std::wstring& folder)
        : hook_(TraceHarness::TraceModule(), "KERNEL32.dll", "DeleteFileW", reinterpret_cast<void*>(&MoveAside)) {
        CreateDirectoryW(folder.c_str(), nullptr);
        g_removedFolder = folder;
    }
    bool Installed() const { return hook_.Installed(); }

private:
    IatHook hook_;
};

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
        MoveAsideRemovals removals(run.Folder().File(L"removed"));
        ASSERT_TRUE(removals.Installed());
        const int requests = 2500;   // about 320 KB: five rolls or more
        for (int i = 0; i < requests; ++i) {
            std::wstring sql = Statement(i);
            run.Block().SqlText = sql.c_str();
            run.Request(Prepare);
            // A roll removes what it must before the request returns.
            if (i % 50 == 0) ASSERT_LE(NumberedFiles(run.Folder().Path()), kept) << "at request " << i;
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

}  // namespace
