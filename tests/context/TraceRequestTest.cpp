// The frame written around every forwarded request: DBI names, timing texts
// from a counter and a tick count that the test drives, result lines, the
// DBParm change line, switching output off and on through "QXTrace", and the
// end of the context after 219. Expected texts are the log's exact bytes.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "qxtra/host/HostApi.h"
#include "tests/context/ContextTestSupport.h"
#include "tests/support/IatHook.h"
#include "tests/support/LogWriteHook.h"

namespace {

// The log's last line, from its "\r\n".
std::wstring LastLine(const std::wstring& log) {
    size_t at = log.rfind(L"\r\n");
    return at == std::wstring::npos ? log : log.substr(at);
}

TEST(TraceRequest, PrepareAndFetchNextAsTheyAppearInTheLog) {
    TraceHarness h;
    h.SetOption(L"ShowDBINames", 1);
    h.UseCounter(1000000, {1000, 3850, 10000, 10250, 20000, 20040});
    h.Block().SqlText = h.Text(L"SELECT 1");
    h.OnDriver([](RequestBlock& b) {
        if (b.Command == 23) b.ReturnCode = 1;
    });
    h.Request(1);
    h.Request(21);
    h.Request(23);

    const std::wstring p = h.Prefix();
    EXPECT_EQ(L"\r\n" + p + L"COMMIT:(DBI_COMMIT) (2.850 MS / 2.850 MS)"
              L"\r\n" + p + L"PREPARE:"
              L"\r\n" + p + L"SELECT 1(DBI_PREPARE) (0.250 MS / 3.100 MS)"
              L"\r\n" + p + L"FETCH NEXT:(DBI_FETCHNEXT) (0.040 MS / 3.140 MS)"
              L"\r\n" + p + L"*** DBI_FETCHEND *** ",
              AfterBanner(h.Log()));
}

TEST(TraceRequest, PreCallTextIsInTheLogWhileTheDriverRuns) {
    TraceHarness h;
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);
    std::wstring seenByDriver;
    h.OnDriver([&](RequestBlock&) { seenByDriver = h.Log(); });
    h.Block().SqlText = h.Text(L"DELETE FROM T");
    h.Request(2);
    EXPECT_EQ(kBanner + L"\r\n" + h.Prefix() + L"COMPILE:\r\n" + h.Prefix() + L"DELETE FROM T", seenByDriver);
}

// QXTRA.dll's platform writes to the log, counted.
int g_writes = 0;
LONG WINAPI CountingNtWrite(HANDLE file, HANDLE event, void* apc, void* context, void* status, const void* bytes,
                            ULONG count, LARGE_INTEGER* offset, ULONG* key) {
    ++g_writes;
    return LogWriteHook::Real()(file, event, apc, context, status, bytes, count, offset, key);
}

// Whatever a request writes, it reaches the file in two writes: the text
// before the driver call, in the log while the driver runs, and the rest
// when control returns to the host.
TEST(TraceRequest, ARequestReachesTheLogInTwoWrites) {
    LogWriteHook counting(TraceHarness::TraceModule(), &CountingNtWrite);
    ASSERT_TRUE(counting.Installed());
    TraceHarness h;
    h.SetOption(L"ShowDBINames", 1);
    h.UseCounter(1000000, {1000, 1250, 2000, 2500, 3000, 3040, 4000, 4010});
    g_writes = 0;
    h.Request(1);  // opens the context and its log
    ASSERT_NE(0, g_writes);
    const std::wstring p = h.Prefix();
    struct Case {
        uint32_t Command;
        const wchar_t* Before;   // in the log while the driver runs
        const wchar_t* After;    // what follows once the request returns
    };
    const Case cases[] = {
        {21, L"\r\n(P)PREPARE:\r\n(P)SELECT 1(DBI_PREPARE)", L" (0.500 MS / 0.750 MS)"},
        {38, L"\r\n(P)GET AFFECTED ROWS:(DBI_GET_AFFECTED_ROWS)", L" (0.040 MS / 0.790 MS)\r\n(P)^ 5 Rows Affected "},
        {23, L"\r\n(P)FETCH NEXT:(DBI_FETCHNEXT)", L" (0.010 MS / 0.800 MS)\r\n(P)*** DBI_FETCHEND *** "},
    };
    auto withPrefix = [&](std::wstring text) {
        for (size_t at = text.find(L"(P)"); at != std::wstring::npos; at = text.find(L"(P)", at)) {
            text.replace(at, 3, p);
            at += p.size();
        }
        return text;
    };
    h.Block().SqlText = h.Text(L"SELECT 1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        const std::wstring before = h.Log();
        std::wstring seenByDriver;
        h.OnDriver([&](RequestBlock& b) {
            seenByDriver = h.Log();
            b.ResultValue = 5;
            if (b.Command == 23) b.ReturnCode = 1;
        });
        g_writes = 0;
        h.Request(c.Command);
        EXPECT_EQ(2, g_writes);
        EXPECT_EQ(before + withPrefix(c.Before), seenByDriver);
        EXPECT_EQ(before + withPrefix(c.Before) + withPrefix(c.After), h.Log());
    }
}

struct TimingCase {
    const char* Name;
    DWORD Timing, SumTiming;
    std::vector<int64_t> Readings;   // of a counter at 3 MHz, two per request
    int Requests;
    const wchar_t* Text;             // after the last "COMMIT:"
};

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.Name; }

class CounterTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(CounterTiming, WritesTheElapsedAndCumulativeMicroseconds) {
    const TimingCase& c = GetParam();
    TraceHarness h;
    h.SetOption(L"Timing", c.Timing);
    h.SetOption(L"SumTiming", c.SumTiming);
    h.UseCounter(3000000, c.Readings);
    for (int i = 0; i < c.Requests; ++i) h.Request(1);
    EXPECT_EQ(L"\r\n" + h.Prefix() + L"COMMIT:" + c.Text, LastLine(h.Log()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CounterTiming,
    ::testing::Values(
        // 3704 counts at 3 MHz are 1234.67 microseconds, cut to 1234.
        TimingCase{"TimingAlone", 1, 0, {300, 4004}, 1, L" (1.234 MS)"},
        TimingCase{"BelowOneMillisecond", 1, 0, {300, 468}, 1, L" (0.056 MS)"},
        TimingCase{"Just999", 1, 0, {300, 3299}, 1, L" (0.999 MS)"},
        TimingCase{"Exactly1000", 1, 0, {300, 3300}, 1, L" (1.000 MS)"},
        TimingCase{"BothSwitches", 1, 1, {300, 35634, 40000, 41701}, 2, L" (0.567 MS / 12.345 MS)"},
        TimingCase{"CumulativeAlone", 0, 1, {300, 3261}, 1, L" (0.987 MS)"},
        TimingCase{"NeitherSwitch", 0, 0, {300, 3261}, 1, L""},
        TimingCase{"StartReadingZero", 1, 1, {0, 3000}, 1, L""},
        TimingCase{"SecondReadingFails", 1, 1, {300}, 1, L""}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.Name); });

TEST(TraceRequest, TickCountTimesWhenTheCounterIsMissingAndKeepsNoTotal) {
    struct Case {
        std::vector<DWORD> Ticks;
        const wchar_t* Text;
    };
    for (const Case& c : {Case{{100, 115}, L" (15 MS)"},
                          // The later reading is smaller: the distance is taken the other way.
                          Case{{0xFFFFFFF0u, 0x10u}, L" (4294967264 MS)"}}) {
        TraceHarness h;   // both timing switches on: no cumulative text in this mode
        h.UseCounter(0, {});
        h.UseTicks(c.Ticks);
        h.Request(1);
        ASSERT_NE(nullptr, h.Context());
        EXPECT_EQ(0, h.Context()->CounterFrequency);
        EXPECT_EQ(L"\r\n" + h.Prefix() + L"COMMIT:" + c.Text, AfterBanner(h.Log()));
    }
}

TEST(TraceRequest, CounterUnaskedWhenTimingWasOffAtCreation) {
    TraceHarness h;
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);
    h.UseCounter(1000000, {1, 2, 3, 4});
    h.UseTicks({100, 130});
    h.Request(1);
    ASSERT_NE(nullptr, h.Context());
    EXPECT_EQ(0, h.Context()->CounterFrequency);

    // Options read again when output comes back do not bring the counter.
    h.Block().DbParmText = L"QXTrace=0";
    h.Request(170);
    h.SetOption(L"Timing", 1);
    h.Block().DbParmText = L"QXTrace=1";
    h.Request(170);
    EXPECT_EQ(0, h.Context()->CounterFrequency);
    EXPECT_EQ(L"\r\n" + h.Prefix() + L" NEW DBPARM=QXTrace=1 (30 MS)\r\n   Trace Log Output Enabled ",
              AfterBanner(h.Log().substr(h.Log().rfind(kBanner))));
}

struct ResultCase {
    int32_t ReturnCode;
    int32_t DbErrorCode;
    const wchar_t* Message;
    const wchar_t* Line;   // after the prefix; null: no result line
};

TEST(TraceRequest, ResultLineByReturnCode) {
    const ResultCase cases[] = {
        {1, 0, L"", L"*** DBI_FETCHEND *** "},
        {2, 0, L"", L"*** DBI_FETCHTRUNC *** "},
        {3, 0, L"", L"*** DBI_RESULTEND *** "},
        {-1, 942, L"ORA-00942: table or view does not exist",
         L"*** ERROR -1 ***(rc 942) : ORA-00942: table or view does not exist"},
        {999, 0, L"lost", L"*** ERROR 999 *** : lost"},
        {1, 5, L"", L"*** DBI_FETCHEND *** (rc 5)"},
        {0, 77, L"ignored", nullptr},
    };
    for (const ResultCase& c : cases) {
        // Code 18 has neither title nor DBI name: nothing before the call and
        // no timing, so the result line stands alone.
        TraceHarness h;
        h.SetOption(L"ShowDBINames", 1);
        h.OnDriver([&c](RequestBlock& b) {
            b.ReturnCode = c.ReturnCode;
            b.DbErrorCode = c.DbErrorCode;
            lstrcpynW(b.MessageText, c.Message, 1024);
        });
        h.Request(18);
        EXPECT_EQ(c.Line ? L"\r\n" + h.Prefix() + c.Line : std::wstring(), AfterBanner(h.Log()))
            << c.ReturnCode << " " << c.DbErrorCode;
    }
}

TEST(TraceRequest, DbiNameContinuesTheLineOrBeginsOneOfItsOwn) {
    struct Case {
        uint32_t Command;
        const wchar_t* Text;   // after the prefix; empty: nothing written
    };
    for (const Case& c : {Case{1, L"COMMIT:(DBI_COMMIT) (0.100 MS)"}, Case{20, L"(DBI_DBMS_INFO) (0.100 MS)"},
                          Case{18, L""}}) {
        TraceHarness h;
        h.SetOption(L"ShowDBINames", 1);
        h.SetOption(L"SumTiming", 0);
        h.UseCounter(3000000, {300, 600});
        h.Request(c.Command);
        EXPECT_EQ(c.Text[0] ? L"\r\n" + h.Prefix() + c.Text : std::wstring(), AfterBanner(h.Log())) << c.Command;
    }
}

TEST(TraceRequest, DbParmChangeLineWhileOutputIsOn) {
    struct Case {
        const wchar_t* DbParm;
        std::wstring Shown;   // after " NEW DBPARM="
    };
    const std::wstring longValue(3000, L'a');
    const Case cases[] = {
        {nullptr, L""},
        {L"", L""},
        {L"Lock=RC,PWD=secret;x=1", L"Lock=RC,PWD=<******>;x=1"},
        {L"QXTrace=2,pwd=s3cret", L"QXTrace=2,pwd=<******>"},
        {L"QXTrace=1,C='DSN=x;Password = {s3;c}ret;UID=u'", L"QXTrace=1,C='DSN=x;Password =<******>;UID=u'"},
    };
    for (const Case& c : cases) {
        TraceHarness h;
        h.SetOption(L"Timing", 0);
        h.SetOption(L"SumTiming", 0);
        h.Request(1);
        h.Block().DbParmText = c.DbParm;
        const std::wstring before = h.Log();
        h.Request(170);
        EXPECT_NE(0u, h.Context()->OutputEnabled);
        EXPECT_EQ(before + L"\r\n" + h.Prefix() + L" NEW DBPARM=" + c.Shown, h.Log());
    }

    // A changed DBParm longer than a line is cut where the line buffer ends.
    TraceHarness h;
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);
    h.Request(1);
    const std::wstring before = h.Log();
    h.Block().DbParmText = h.Text(L"X=" + longValue);
    h.Request(170);
    const std::wstring line = L"\r\n" + h.Prefix() + L" NEW DBPARM=X=" + longValue;
    EXPECT_EQ(before + line.substr(0, 1999), h.Log());

    // The cut never falls between the two halves of a surrogate pair: here
    // the line's 1999th character would be the first half of one.
    TraceHarness pairs;
    pairs.SetOption(L"Timing", 0);
    pairs.SetOption(L"SumTiming", 0);
    pairs.Request(1);
    const std::wstring pairsBefore = pairs.Log();
    std::wstring faces;
    while (faces.size() < 2000) faces += L"\U0001F600";
    pairs.Block().DbParmText = pairs.Text(L"X=" + faces);
    pairs.Request(170);
    const std::wstring pairsLine = L"\r\n" + pairs.Prefix() + L" NEW DBPARM=X=" + faces;
    EXPECT_EQ(pairsBefore + pairsLine.substr(0, 1998), pairs.Log());
}

TEST(TraceRequest, QXTraceTurnsOutputOffAndBackOnWithoutShowingPasswords) {
    TraceHarness h;
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);
    const std::wstring p = h.Prefix();
    h.Request(1);
    h.Block().DbParmText = L"PWD=secret,QXTrace=0";
    h.Request(170);
    EXPECT_EQ(L"\r\n" + p + L"COMMIT:"
              L"\r\n" + p + L" NEW DBPARM=PWD=<******>"
              L"\r\n   Turning off Trace Log Output ",
              AfterBanner(h.Log()));
    EXPECT_EQ(0u, h.Context()->OutputEnabled);
    // The sink has let go of the file.
    ASSERT_TRUE(DeleteFileW(h.LogPath().c_str()));

    h.Request(1);
    h.Block().DbParmText = L"Lock=RC";
    h.Request(170);
    h.Block().DbParmText = L"QXTrace=0";
    h.Request(170);
    EXPECT_FALSE(FileExists(h.LogPath()));
    EXPECT_EQ(0u, h.Context()->OutputEnabled);

    // Options changed while output was off are read again: a new log name.
    const std::wstring second = h.Folder().File(L"second.log");
    h.SetLogName(second);
    h.Block().DbParmText = L"QXTrace=1,PWD=hidden;Lock=RC";
    h.Request(170);
    h.Request(1);
    EXPECT_EQ(L"\xFEFF" + kBanner +
              L"\r\n" + p + L" NEW DBPARM=QXTrace=1,PWD=<******>;Lock=RC"
              L"\r\n   Trace Log Output Enabled "
              L"\r\n" + p + L"COMMIT:",
              ReadLogText(second));
    EXPECT_FALSE(FileExists(h.LogPath()));
    EXPECT_EQ((std::vector<uint32_t>{1, 170, 1, 170, 170, 170, 1}), h.DriverCalls());
}

TEST(TraceRequest, OutputStaysOffWhenTheLogCannotBeOpenedAgain) {
    TraceHarness h;
    h.Request(1);
    h.Block().DbParmText = L"QXTrace=0";
    h.Request(170);
    const std::wstring log = h.Log();

    // A file stands where a folder of the log path would have to be made.
    const std::wstring blocker = h.Folder().File(L"blocker.txt");
    WriteLogText(blocker, L"x");
    h.SetLogName(blocker + L"\\sub\\trace.log");
    h.Block().DbParmText = L"QXTrace=1";
    h.Request(170);
    h.Request(1);

    EXPECT_EQ(1, h.MessageBoxCount());
    EXPECT_EQ(0u, h.Context()->OutputEnabled);
    EXPECT_EQ(log, h.Log());
    EXPECT_EQ((std::vector<uint32_t>{1, 170, 170, 1}), h.DriverCalls());
}

TEST(TraceRequest, ShutdownEndsTheContextWithOutputOnOrOff) {
    for (bool outputOn : {true, false}) {
        TraceHarness h;
        h.SetOption(L"Timing", 0);
        h.SetOption(L"SumTiming", 0);
        const MemoryCounts before;
        h.Request(1);
        if (!outputOn) {
            h.Block().DbParmText = L"QXTrace=0,PWD=x";
            h.Request(170);
        }
        const std::wstring log = h.Log();
        EXPECT_EQ(0, h.Request(219));
        EXPECT_EQ(nullptr, h.Context());
        EXPECT_EQ(219u, h.DriverCalls().back());
        EXPECT_EQ(before, MemoryCounts()) << outputOn;
        EXPECT_EQ(outputOn ? log + L"\r\n" + h.Prefix() + L"SHUTDOWN DATABASE INTERFACE:" : log, h.Log());
    }
}

}  // namespace
