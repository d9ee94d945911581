// Whole traced connections through QXTRA.dll whose options come from the
// profile or the hosted provider.
#include <gtest/gtest.h>
#include "tests/sources/OptionSourcesFixture.h"

namespace {

constexpr uint32_t kPrepare = 21;
constexpr uint32_t kNewDbParm = 170;
constexpr uint32_t kShutdown = 219;

using TracedSourcesTest = OptionSourcesTest;

TEST_F(TracedSourcesTest, ProfileConfiguresTheConnectionOverTheRegistry) {
    harness.SetOption(L"ShowDBINames", 0);
    harness.SetLogName(harness.Folder().File(L"registry.log"));
    UseProfile("[DBTrace]\r\nShowDBINames=1\r\nTiming=0\r\nSumTiming=0\r\nLogFileName=dbtrace.log\r\n");
    harness.Block().SqlText = L"SELECT 1";

    harness.Request(kPrepare);
    ASSERT_NE(harness.Context(), nullptr);
    EXPECT_EQ(harness.Context()->OptionsSource, 1);
    std::wstring log = harness.Log();
    EXPECT_NE(log.find(L"SELECT 1(DBI_PREPARE)"), std::wstring::npos) << Narrow(log);
    EXPECT_EQ(log.find(L" MS"), std::wstring::npos) << Narrow(log);
    EXPECT_FALSE(FileExists(harness.Folder().File(L"registry.log")));
    EXPECT_EQ(harness.MessageBoxCount(), 0);
    harness.Request(kShutdown);   // the context, its name and its folder go back to the heap
}

// Tracing switched off and on again by "QXTrace" keeps the options the
// hosted provider gave when the connection began.
TEST_F(TracedSourcesTest, HostedReenableDoesNotRereadTheOptions) {
    UseHosted();
    std::string first = Narrow(harness.LogPath());
    std::wstring second = harness.Folder().File(L"second.log");
    // DBI names on, both timings off.
    SetHostedConfig("0\nI4:1\nBSTR:" + first + "\nI4:1\nI4:1\nI4:0\nI4:0\n");
    harness.Block().SqlText = L"SELECT 1";
    harness.Request(kPrepare);
    ASSERT_NE(harness.Context(), nullptr);

    harness.Block().DbParmText = L"QXTrace=0";
    harness.Request(kNewDbParm);
    ASSERT_EQ(harness.Context()->OutputEnabled, 0u);
    // Another log and no DBI names, were the options read again.
    SetHostedConfig("0\nI4:1\nBSTR:" + Narrow(second) + "\nI4:1\nI4:0\nI4:0\nI4:0\n");
    harness.Block().DbParmText = L"QXTrace=1";
    harness.Request(kNewDbParm);
    harness.Request(kPrepare);

    EXPECT_FALSE(FileExists(second));
    std::wstring log = harness.Log();
    size_t enabled = log.find(L"   Trace Log Output Enabled ");
    ASSERT_NE(enabled, std::wstring::npos) << Narrow(log);
    EXPECT_NE(log.find(L"SELECT 1(DBI_PREPARE)", enabled), std::wstring::npos) << Narrow(log);
    EXPECT_EQ(harness.Context()->OptionsSource, -1);
    EXPECT_EQ(harness.MessageBoxCount(), 0);
    harness.Request(kShutdown);
}

}  // namespace
