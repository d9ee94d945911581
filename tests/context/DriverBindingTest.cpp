// Binding the real driver named by the DBMS text: every way it can fail and
// what the block and the log then hold, the upper-casing in place, the
// dialog-connection override, and the reuse of a library already loaded.
// Relies on the harness, the mock driver, QXNOENTRY.dll (a library without a
// request entry) and an import hook of QXTRA.dll's LoadLibraryW.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "interface/HostRecords.h"
#include "tests/context/ContextTestSupport.h"

namespace {

std::wstring Unsupported(const std::wstring& name) {
    return L"DBMS " + name + L" is not supported in your current installation";
}

struct FailureCase {
    const char* Name;
    const wchar_t* Dbms;
    const wchar_t* DriverName;   // as the message shows it
    const wchar_t* DbmsAfter;    // the block's text afterwards
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.Name; }

class BindingFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BindingFailure, AnswersEveryRequestWith999AndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    TraceHarness h(c.Dbms);
    const MemoryCounts before;
    const std::wstring message = Unsupported(c.DriverName);

    for (int attempt = 0; attempt < 2; ++attempt) {
        h.Block().ReturnCode = 0;
        h.Block().DbErrorCode = 0;
        EXPECT_EQ(0, h.Request(3));
        EXPECT_EQ(999, h.Block().ReturnCode);
        EXPECT_EQ(-1, h.Block().DbErrorCode);
        EXPECT_EQ(message, h.Block().MessageText);
        EXPECT_EQ(nullptr, h.Context());
        EXPECT_EQ(before, MemoryCounts());
    }
    EXPECT_STREQ(c.DbmsAfter, h.Block().DbmsText);
    EXPECT_TRUE(h.DriverCalls().empty());
    // Each attempt opens the log, writes the banner, then the message.
    EXPECT_EQ(kBanner + L"\r\n" + message + kBanner + L"\r\n" + message, h.Log());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BindingFailure,
    ::testing::Values(FailureCase{"EmptyText", L"", L"", L""},
                      FailureCase{"OneWord", L"TRACE", L"", L"TRACE"},
                      FailureCase{"OnlyBlanksAfterWord", L"TRACE   ", L"", L"TRACE   "},
                      FailureCase{"TraInLowerCase", L"trace xtrax", L"XTRAX", L"trace XTRAX"},
                      FailureCase{"TrsInMixedCase", L"TRACE mytRsdrv", L"MYTRSDRV", L"TRACE MYTRSDRV"},
                      FailureCase{"NoSuchLibrary", L"TRACE nosuch", L"NOSUCH", L"TRACE NOSUCH"},
                      // Leading blanks go, inner blanks stay part of the name.
                      FailureCase{"InnerBlanksKept", L"TRACE   no such", L"NO SUCH", L"TRACE   NO SUCH"},
                      FailureCase{"LeavesDriverFolder", L"TRACE ..\\MOCK", L"..\\MOCK", L"TRACE ..\\MOCK"},
                      FailureCase{"PathInName", L"TRACE sub\\mock", L"SUB\\MOCK", L"TRACE SUB\\MOCK"},
                      FailureCase{"LibraryWithoutEntry", L"TRACE noentry", L"NOENTRY", L"TRACE NOENTRY"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.Name); });

TEST(DriverBinding, LowerCaseNameIsBoundAndUpperCasedInPlace) {
    TraceHarness h(L"trace mock");
    EXPECT_EQ(0, h.Request(1));
    ASSERT_NE(nullptr, h.Context());
    EXPECT_STREQ(L"trace MOCK", h.Block().DbmsText);
    EXPECT_EQ((std::vector<uint32_t>{1}), h.DriverCalls());
    EXPECT_EQ(0, h.Block().ReturnCode);
}

TEST(DriverBinding, DialogConnectTakesTheNameFromItsRecordWhenPresent) {
    struct Case {
        bool HasRecord;
        const wchar_t* RecordDbms;
        bool Bound;
    };
    for (const Case& c : {Case{true, L"TRACE mock", true}, Case{true, L"", false}, Case{true, nullptr, false},
                          Case{false, nullptr, false}}) {
        TraceHarness h(L"TRACE nosuch");
        h.SetOption(L"Timing", 0);
        h.SetOption(L"SumTiming", 0);
        wchar_t recordText[32] = L"";
        if (c.RecordDbms) lstrcpynW(recordText, c.RecordDbms, 32);
        DialogConnectRecord record{};
        record.DbmsText = c.RecordDbms ? recordText : nullptr;
        h.Block().RequestRecord = c.HasRecord ? &record : nullptr;

        EXPECT_EQ(0, h.Request(67));
        EXPECT_EQ(c.Bound, h.Context() != nullptr);
        if (c.Bound) {
            // The name is upper-cased in the record's own text, and the
            // connection line is written after the binding, so it shows it.
            EXPECT_STREQ(L"TRACE MOCK", recordText);
            EXPECT_STREQ(L"TRACE nosuch", h.Block().DbmsText);
            EXPECT_EQ((std::vector<uint32_t>{67}), h.DriverCalls());
            EXPECT_EQ(kBanner + L"\r\n" + h.Prefix() + L"DIALOG CONNECT TO TRACE MOCK:", h.Log());
        } else {
            EXPECT_EQ(Unsupported(L"NOSUCH"), h.Block().MessageText);
            EXPECT_STREQ(L"TRACE NOSUCH", h.Block().DbmsText);
        }
        h.Request(219);
        h.Block().RequestRecord = nullptr;
    }
}

// QXTRA.dll's loads of libraries.
std::vector<std::wstring> g_loads;
HMODULE WINAPI CountingLoadLibrary(LPCWSTR name) {
    g_loads.push_back(name ? name : L"");
    return LoadLibraryW(name);
}

std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

TEST(DriverBinding, LibraryAlreadyLoadedIsUsedWithoutLoadingItAgain) {
    TraceHarness h(L"TRACE MOCK");   // the harness holds QXMOCK.dll loaded
    IatHook hook(TraceHarness::TraceModule(), "KERNEL32.dll", "LoadLibraryW",
                 reinterpret_cast<void*>(&CountingLoadLibrary));
    ASSERT_TRUE(hook.Installed());
    g_loads.clear();

    h.Request(1);
    EXPECT_NE(nullptr, h.Context());
    EXPECT_EQ(GetModuleHandleW(L"QXMOCK.dll"), h.Context()->DriverModule);
    EXPECT_TRUE(g_loads.empty());
}

TEST(DriverBinding, LibraryWithoutEntryIsReleasedOnlyWhenThisBindingLoadedIt) {
    IatHook hook(TraceHarness::TraceModule(), "KERNEL32.dll", "LoadLibraryW",
                 reinterpret_cast<void*>(&CountingLoadLibrary));
    ASSERT_TRUE(hook.Installed());
    ASSERT_EQ(nullptr, GetModuleHandleW(L"QXNOENTRY.dll"));
    {
        TraceHarness h(L"TRACE NOENTRY");
        g_loads.clear();
        h.Request(1);
        ASSERT_EQ(1u, g_loads.size());
        EXPECT_EQ(L"QXNOENTRY.dll", FileNameOf(g_loads[0]));
        EXPECT_EQ(nullptr, GetModuleHandleW(L"QXNOENTRY.dll"));
    }
    HMODULE own = LoadLibraryW(L"QXNOENTRY.dll");
    ASSERT_NE(nullptr, own);
    {
        TraceHarness h(L"TRACE NOENTRY");
        g_loads.clear();
        h.Request(1);
        EXPECT_EQ(999, h.Block().ReturnCode);
        EXPECT_TRUE(g_loads.empty());
        EXPECT_EQ(own, GetModuleHandleW(L"QXNOENTRY.dll"));
    }
    FreeLibrary(own);
    EXPECT_EQ(nullptr, GetModuleHandleW(L"QXNOENTRY.dll"));
}

}  // namespace
