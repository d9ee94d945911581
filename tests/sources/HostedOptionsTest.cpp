// The hosted source: the array of variants that qxrth.dll's configuration
// function hands back, read directly on a hand-made context, and a hosted
// deployment never falling back to the profile or the registry.
#include <gtest/gtest.h>
#include "tests/sources/OptionSourcesFixture.h"

namespace {

// Every case starts from switches at 7 (ShowDialog included) and the name
// "before.log"; the expected name "before.log" therefore means unchanged.
struct HostedCase {
    const char* title;
    const char* config;
    bool result;
    uint32_t fetch, bindings, dbiNames, sum, timing;
    const wchar_t* name;
};

// The case title in test listings instead of the bytes of the case.
void PrintTo(const HostedCase& c, std::ostream* out) { *out << c.title; }

constexpr uint32_t kOn = 0xFFFFFFFFu;   // VARIANT_TRUE as a 32-bit switch

const HostedCase kHostedCases[] = {
    {"SixElements", "0\nI4:0\nBSTR:C:\\logs\\h.log\nI4:0\nI4:1\nI4:0\nI4:2\n", true, 0, 0, 1, 0, 2,
     L"C:\\logs\\h.log"},
    // Indexes 3 to 5 cannot be fetched: empty, and the last fetch fails.
    {"ThreeElements", "0\nI4:0\nBSTR:C:\\logs\\h.log\nI4:0\n", false, 0, 0, 0, 1, 1,
     L"C:\\logs\\h.log"},
    {"NullNameLeavesName", "0\nI4:0\nNULL:\nI4:0\nI4:0\nI4:0\nI4:0\n", true, 0, 0, 0, 0, 0,
     L"before.log"},
    {"EmptyElementsTakeTheirValues", "0\nEMPTY:\nEMPTY:\nNULL:\nEMPTY:\nNULL:\nEMPTY:\n", true, 1, 1,
     0, 1, 1, L"before.log"},
    {"BareNameStoredUnchanged", "0\nI4:0\nBSTR:t.log\n", false, 0, 1, 0, 1, 1, L"t.log"},
    {"BooleansAndNumberTexts", "0\nBOOL:true\nEMPTY:\nBOOL:false\nBSTR:12\nI2:-3\nR8:2.75\n", true,
     kOn, 0, 12, 0xFFFFFFFDu, 3, L"before.log"},
    {"NameFromANumber", "0\nEMPTY:\nI4:42\n", false, 1, 1, 0, 1, 1, L"42"},
    {"NameWithoutAString", "0\nEMPTY:\nNOBSTR:\n", false, 1, 1, 0, 1, 1, L""},
    // Elements that cannot be converted leave their options; the others count.
    {"UnconvertibleElementsLeaveOptions", "0\nI4:0\nERROR:0\nBSTR:abc\nI4:0\nBSTR:1x\nI4:0\n", true,
     0, 7, 0, 7, 0, L"before.log"},
    {"FailureStatusChangesNothing", "0x80004005\nI4:0\nBSTR:C:\\x.log\nI4:0\nI4:0\nI4:0\nI4:0\n",
     false, 7, 7, 7, 7, 7, L"before.log"},
    {"NoArrayChangesNothing", "0 none\n", true, 7, 7, 7, 7, 7, L"before.log"},
    // An array of numbers is no array of variants: no element can be fetched.
    {"ArrayOfNumbersHasNoElements", "0 longs\nI4:0\nI4:0\nI4:0\nI4:0\nI4:0\nI4:0\n", false, 1, 1, 0,
     1, 1, L"before.log"},
};

class HostedOptionsTest : public OptionSourcesTest,
                          public ::testing::WithParamInterface<HostedCase> {};

TEST_P(HostedOptionsTest, ReadsTheArray) {
    const HostedCase& c = GetParam();
    UseHosted();
    PresetContext(L"before.log");
    SetHostedConfig(c.config);

    EXPECT_EQ(ReadHostedOptions(&context), c.result);
    // ShowDialog is not part of the array: it keeps its 7.
    EXPECT_EQ(Switches(), (SwitchValues{c.fetch, c.bindings, c.dbiNames, c.sum, c.timing, 7}));
    EXPECT_EQ(Narrow(Name()), Narrow(c.name));
    // The hosted source decides no source.
    EXPECT_EQ(context.OptionsSource, -1);
    EXPECT_EQ(Narrow(Directory()), "<none>");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostedOptionsTest, ::testing::ValuesIn(kHostedCases),
                         [](const auto& info) { return std::string(info.param.title); });

using HostedModuleTest = OptionSourcesTest;

TEST_F(HostedModuleTest, NameLongerThanTheBufferIsCut) {
    UseHosted();
    SetHostedConfig("0\nEMPTY:\nBSTR:C:\\" + std::string(300, 'h') + "\n");

    ReadHostedOptions(&context);
    EXPECT_EQ(Name().size(), 259u);
}

TEST_F(HostedModuleTest, ModuleWithoutTheFunctionChangesNothing) {
    UseHosted(L"qxrth_noexport.dll");
    PresetContext(L"before.log");

    EXPECT_TRUE(ReadHostedOptions(&context));
    EXPECT_EQ(Switches(), (SwitchValues{7, 7, 7, 7, 7, 7}));
    EXPECT_EQ(Narrow(Name()), "before.log");
}

TEST_F(HostedModuleTest, MissingModuleChangesNothing) {
    harness.Settings().Hosted = 1;
    harness.Settings().RuntimeFolder = harness.Folder().Path().c_str();   // holds no qxrth.dll
    harness.ApplySettings();
    PresetContext(nullptr);

    EXPECT_FALSE(ReadHostedOptions(&context));
    EXPECT_EQ(Switches(), (SwitchValues{7, 7, 7, 7, 7, 7}));
    EXPECT_EQ(Narrow(Name()), "<none>");
}

// A hosted deployment reads its provider and nothing else, even when the
// provider fails: options in the profile and the registry are never taken.
struct HostedFailureCase {
    const char* title;
    const wchar_t* module;   // null: no runtime-host module at all
    const char* config;
};

void PrintTo(const HostedFailureCase& c, std::ostream* out) { *out << c.title; }

class HostedFailureTest : public OptionSourcesTest,
                          public ::testing::WithParamInterface<HostedFailureCase> {};

TEST_P(HostedFailureTest, NeitherProfileNorRegistryIsRead) {
    const HostedFailureCase& c = GetParam();
    harness.SetOption(L"Timing", 0);
    harness.SetOption(L"ShowDialog", 0);
    harness.SetLogName(L"C:\\registry\\r.log");
    UseProfile("[DBTrace]\r\nFetchBuffers=0\r\nLogFileName=C:\\profile\\p.log\r\n");
    if (c.module) {
        UseHosted(c.module);
        if (c.config) SetHostedConfig(c.config);
    } else {
        harness.Settings().Hosted = 1;
        harness.Settings().RuntimeFolder = harness.Folder().Path().c_str();
        harness.ApplySettings();
    }

    ReadTraceOptions(&context);
    EXPECT_EQ(context.OptionsSource, -1);
    EXPECT_EQ(Switches(), (SwitchValues{1, 1, 0, 1, 1, 1}));   // a new context's
    EXPECT_EQ(Narrow(Name()), "<none>");
    EXPECT_EQ(harness.MessageBoxCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostedFailureTest,
    ::testing::Values(HostedFailureCase{"FailureStatus", L"qxrth.dll", "0x80004005\nI4:0\n"},
                      // written by an editor that marks UTF-8 files
                      HostedFailureCase{"FailureStatusAfterByteOrderMark", L"qxrth.dll",
                                        "\xEF\xBB\xBF" "0x80004005\nI4:0\n"},
                      HostedFailureCase{"NoConfiguration", L"qxrth.dll", nullptr},
                      HostedFailureCase{"NoModule", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
