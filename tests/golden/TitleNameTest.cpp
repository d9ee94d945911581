// The four forms of a request's own line before the driver call, as title
// and DBI name combine, through the real request frame and the mock driver.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TraceHarness.h"

namespace {

struct TitleNameCase {
    uint32_t Command;
    DWORD ShowDBINames;
    const wchar_t* Line;  // after the prefix; null: no line at all
};

// The log after the banner, whose last rule line ends with "*/".
std::wstring AfterBanner(const std::wstring& log) {
    size_t end = log.rfind(L"*/");
    return end == std::wstring::npos ? log : log.substr(end + 2);
}

TEST(TitleNameTest, TitleAndDbiNameForms) {
    const TitleNameCase cases[] = {
        {1, 1, L"COMMIT:(DBI_COMMIT)"},
        {1, 0, L"COMMIT:"},
        {20, 1, L"(DBI_DBMS_INFO)"},
        {20, 0, nullptr},
        {18, 1, nullptr},
        {81, 1, L"(DBI_SUPPORT_CLUSTERED_IDX )"},
        {249, 1, L"(DBI_SUPPORT_RPC)"},
        {56, 1, L"FETCH NEXT:(DBI_RTFETCHNEXT)"},
    };
    for (const TitleNameCase& c : cases) {
        SCOPED_TRACE(c.Command);
        TraceHarness h;
        h.SetOption(L"ShowDBINames", c.ShowDBINames);
        h.SetOption(L"Timing", 0);
        h.SetOption(L"SumTiming", 0);
        h.SetOption(L"FetchBuffers", 0);
        h.Request(c.Command);
        ASSERT_NE(nullptr, h.Context());
        EXPECT_EQ(Narrow(c.Line ? L"\r\n" + h.Prefix() + c.Line : L""), Narrow(AfterBanner(h.Log())));
        EXPECT_EQ(1u, h.DriverCalls().size());
    }
}

// A command without a line of its own still shows the failure it gets.
TEST(TitleNameTest, UntitledFailureGetsItsResultLine) {
    TraceHarness h;
    h.SetOption(L"ShowDBINames", 0);
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);
    h.OnDriver([](RequestBlock& b) {
        b.ReturnCode = -1;
        b.DbErrorCode = 942;
        lstrcpyW(b.MessageText, L"no such object");
    });
    h.Request(18);
    EXPECT_EQ(Narrow(L"\r\n" + h.Prefix() + L"*** ERROR -1 ***(rc 942) : no such object"),
              Narrow(AfterBanner(h.Log())));
}

}  // namespace
