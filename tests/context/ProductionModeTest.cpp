// Production mode around each request: the slow-request threshold (fast
// requests left out, slow ones, failures and connection requests written,
// the cumulative time counting them all), and the time of day on the first
// line that a request writes before the driver call. Expected texts are the
// log's exact bytes; stamps are checked for their shape and their time, then
// masked.
#include <gtest/gtest.h>
#include <windows.h>
#include <cwctype>
#include <string>
#include "tests/context/ContextTestSupport.h"
#include "tests/support/LogSet.h"

namespace {

enum : uint32_t { Commit = 1, Connect = 3, Disconnect = 4, Prepare = 21, NewDbParm = 170 };

TEST(SlowRequestThreshold, OnlySlowFailedAndConnectionRequestsAreWritten) {
    TraceHarness h;
    h.SetOption(L"SlowRequestMS", 5);
    // Two readings per request, in microseconds.
    h.UseCounter(1000000, {1000, 1100, 2000, 3000, 4000, 10000, 11000, 16000, 20000, 20010, 21000, 21020, 22000,
                           22001, 23000, 23100});
    h.OnDriver([](RequestBlock& b) {
        if (b.Command == Commit && b.SqlText && wcscmp(static_cast<const wchar_t*>(b.SqlText), L"fail") == 0) {
            b.ReturnCode = -1;
            wcscpy(b.MessageText, L"boom");
        }
        if (b.Command == Commit && b.SqlText && wcscmp(static_cast<const wchar_t*>(b.SqlText), L"warn") == 0)
            wcscpy(b.MessageText, L"a warning");
    });
    h.Request(Connect);                      // 0.100 ms, a connection request
    h.Block().SqlText = h.Text(L"SELECT 1");
    h.Request(Prepare);                      // 1 ms: left out
    h.Block().SqlText = h.Text(L"SELECT 2");
    h.Request(Prepare);                      // 6 ms
    h.Block().SqlText = h.Text(L"SELECT 3");
    h.Request(Prepare);                      // exactly 5 ms
    h.Block().SqlText = h.Text(L"fail");
    h.Request(Commit);                       // fast, but failed
    h.Block().SqlText = nullptr;
    h.Request(Commit);                       // fast and fine: left out
    h.Block().SqlText = h.Text(L"warn");
    h.Request(Commit);                       // fast, return code 0 with an error text
    h.Block().SqlText = nullptr;
    h.Request(Disconnect);                   // a connection request

    const std::wstring p = L"\r\n" + h.Prefix();
    EXPECT_EQ(kBanner + L"\r\n/*SlowRequestMS=5*/" +
                  p + L"CONNECT TO TRACE MOCK: (0.100 MS / 0.100 MS)" +
                  p + L"PREPARE:" + p + L"SELECT 2 (6.000 MS / 7.100 MS)" +
                  p + L"PREPARE:" + p + L"SELECT 3 (5.000 MS / 12.100 MS)" +
                  p + L"COMMIT: (0.010 MS / 12.110 MS)" + p + L"*** ERROR -1 *** : boom" +
                  p + L"COMMIT: (0.001 MS / 12.131 MS)" +
                  p + L"DISCONNECT: (0.100 MS / 12.231 MS)",
              h.Log());
}

// A judged request's text reaches the log only after the driver has
// answered; connection requests keep the crash-safe order.
TEST(SlowRequestThreshold, PreCallTextWaitsForTheDriverUnlessTheRequestIsAlwaysWritten) {
    TraceHarness h;
    h.SetOption(L"SlowRequestMS", 1);
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);
    std::wstring during;
    h.OnDriver([&](RequestBlock&) { during = h.Log(); });
    h.Request(Connect);
    EXPECT_EQ(kBanner + L"\r\n/*SlowRequestMS=1*/\r\n" + h.Prefix() + L"CONNECT TO TRACE MOCK:", during);
    const std::wstring before = h.Log();
    h.Block().SqlText = h.Text(L"SELECT 1");
    h.OnDriver([&](RequestBlock&) {
        during = h.Log();
        Sleep(20);
    });
    h.Request(Prepare);
    EXPECT_EQ(before, during);
    EXPECT_EQ(before + L"\r\n" + h.Prefix() + L"PREPARE:\r\n" + h.Prefix() + L"SELECT 1", h.Log());
}

// Options changed while output was off take effect when it comes on again:
// the new banner carries the threshold.
TEST(SlowRequestThreshold, IsReadAgainWhenOutputComesBackOn) {
    TraceHarness h;
    h.Request(Connect);
    h.Block().DbParmText = h.Text(L"QXTrace=0");
    h.Request(NewDbParm);
    h.SetOption(L"SlowRequestMS", 250);
    h.Block().DbParmText = h.Text(L"QXTrace=1");
    h.Request(NewDbParm);
    const std::wstring log = h.Log();
    EXPECT_EQ(1u, CountOf(log, L"/*SlowRequestMS=250*/")) << Narrow(log);
    EXPECT_NE(std::wstring::npos, log.find(kBanner.substr(kBanner.rfind(L"\r\n")) + L"\r\n/*SlowRequestMS=250*/\r\n" +
                                           h.Prefix() + L" NEW DBPARM=QXTrace=1"))
        << Narrow(log);
}

uint64_t NowTicks() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Replaces every "[YYYY-MM-DDTHH:MM:SS.ffffffZ] " by "[S] " after checking
// its shape and that it lies between from and to (file-time ticks).
std::wstring MaskStamps(const std::wstring& log, uint64_t from, uint64_t to) {
    std::wstring out;
    const std::wstring shape = L"[dddd-dd-ddTdd:dd:dd.ddddddZ] ";
    for (size_t at = 0; at < log.size();) {
        size_t open = log.find(L'[', at);
        if (open == std::wstring::npos || open + shape.size() > log.size()) {
            out += log.substr(at);
            break;
        }
        bool fits = true;
        for (size_t i = 0; i < shape.size() && fits; ++i)
            fits = shape[i] == L'd' ? iswdigit(log[open + i]) != 0 : log[open + i] == shape[i];
        out += log.substr(at, open - at);
        if (!fits) {
            out += L'[';
            at = open + 1;
            continue;
        }
        SYSTEMTIME t = {};
        t.wYear = WORD(std::stoi(log.substr(open + 1, 4)));
        t.wMonth = WORD(std::stoi(log.substr(open + 6, 2)));
        t.wDay = WORD(std::stoi(log.substr(open + 9, 2)));
        t.wHour = WORD(std::stoi(log.substr(open + 12, 2)));
        t.wMinute = WORD(std::stoi(log.substr(open + 15, 2)));
        t.wSecond = WORD(std::stoi(log.substr(open + 18, 2)));
        FILETIME ft;
        EXPECT_TRUE(SystemTimeToFileTime(&t, &ft));
        uint64_t ticks = ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) +
                         uint64_t(std::stoul(log.substr(open + 21, 6))) * 10;
        EXPECT_LE(from / 10, ticks / 10) << Narrow(log.substr(open, shape.size()));
        EXPECT_GE(to / 10, ticks / 10) << Narrow(log.substr(open, shape.size()));
        out += L"[S] ";
        at = open + shape.size();
    }
    return out;
}

TEST(TimeOfDay, StampsTheFirstLineEachRequestWritesBeforeTheDriverCall) {
    struct Case {
        const char* what;
        uint32_t command;
        const wchar_t* sql;
        const wchar_t* dbparm;
        bool dbiNames;
        std::wstring expected;   // (P) for the prefix, [S] for a stamp
    };
    const Case cases[] = {
        {"connect", Connect, nullptr, nullptr, false, L"\r\n(P)[S] CONNECT TO TRACE MOCK:"},
        {"a statement: its title line only", Prepare, L"SELECT 1", nullptr, false,
         L"\r\n(P)[S] PREPARE:\r\n(P)SELECT 1"},
        {"a title line", Commit, nullptr, nullptr, false, L"\r\n(P)[S] COMMIT:"},
        {"the DBParm change line", NewDbParm, nullptr, L"X=1", false, L"\r\n(P)[S]  NEW DBPARM=X=1"},
        {"no title and no DBI name: no line, no stamp", 5000, nullptr, nullptr, false, L""},
        {"no title, the DBI name begins the line", 268, nullptr, nullptr, true, L"\r\n(P)[S] (DBI_GETUSERNAME)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceHarness h;
        h.SetOption(L"TimeOfDay", 1);
        h.SetOption(L"Timing", 0);
        h.SetOption(L"SumTiming", 0);
        h.SetOption(L"ShowDBINames", c.dbiNames ? 1 : 0);
        const uint64_t from = NowTicks();
        h.Block().SqlText = c.sql ? h.Text(c.sql) : nullptr;
        h.Block().DbParmText = c.dbparm ? h.Text(c.dbparm) : nullptr;
        h.Request(c.command);
        const uint64_t to = NowTicks();
        std::wstring expected = c.expected;
        for (size_t at; (at = expected.find(L"(P)")) != std::wstring::npos;) expected.replace(at, 3, h.Prefix());
        EXPECT_EQ(expected, MaskStamps(AfterBanner(h.Log()), from, to));
        // Lines after the driver call never carry one.
        h.Block().SqlText = nullptr;
        h.OnDriver([](RequestBlock& b) { b.ReturnCode = 1; });
        h.Request(23);
        const std::wstring fetchName = c.dbiNames ? L"(DBI_FETCHNEXT)" : L"";
        EXPECT_EQ(expected + L"\r\n" + h.Prefix() + L"[S] FETCH NEXT:" + fetchName + L"\r\n" + h.Prefix() +
                      L"*** DBI_FETCHEND *** ",
                  MaskStamps(AfterBanner(h.Log()), from, NowTicks()));
    }
}

// The DBParm change that turns output back on is traced like any request:
// after its new banner, its line carries the time of day too.
TEST(TimeOfDay, StampsTheDbParmLineThatTurnsOutputBackOn) {
    TraceHarness h;
    h.SetOption(L"TimeOfDay", 1);
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);
    const uint64_t from = NowTicks();
    h.Request(Commit);
    h.Block().DbParmText = h.Text(L"QXTrace=0");
    h.Request(NewDbParm);
    h.Block().DbParmText = h.Text(L"QXTrace=1");
    h.Request(NewDbParm);
    const std::wstring log = h.Log();
    const size_t lastBanner = log.rfind(kBanner);
    ASSERT_NE(std::wstring::npos, lastBanner) << Narrow(log);
    EXPECT_EQ(L"\r\n" + h.Prefix() + L"[S]  NEW DBPARM=QXTrace=1\r\n   Trace Log Output Enabled ",
              MaskStamps(log.substr(lastBanner + kBanner.size()), from, NowTicks()));
}

}  // namespace
