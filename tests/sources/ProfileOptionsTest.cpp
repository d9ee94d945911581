// The profile source: section "DBTrace" of the host's INI file, read directly
// on a hand-made context, and its place among the sources (profile before
// registry, a context that fell back to the registry staying there).
#include <gtest/gtest.h>
#include "tests/sources/OptionSourcesFixture.h"

namespace {

// "{dir}" in an expected text stands for the default log folder with its
// backslash; "<none>" for a buffer that was never made.
struct ProfileCase {
    const char* title;
    const char* ini;
    bool result;
    uint32_t fetch, bindings, dbiNames, dialog, sum, timing;
    const wchar_t* name;
    const wchar_t* directory;
};

// The case title in test listings instead of the bytes of the case.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.title; }

const ProfileCase kProfileCases[] = {
    {"ShowDialogOffAlone", "[DBTrace]\r\nShowDialog=0\r\n", true, 1, 1, 0, 0, 1, 1,
     L"{dir}dbtrace.log", L"{dir}"},
    {"StoredMinus999IsAbsent", "[DBTrace]\r\nFetchBuffers=-999\r\n", false, 1, 1, 0, 1, 1, 1,
     L"<none>", L"<none>"},
    {"FullPathKept", "[DBTrace]\r\nLogFileName=C:\\logs\\p.log\r\n", true, 1, 1, 0, 1, 1, 1,
     L"C:\\logs\\p.log", L"<none>"},
    {"BareNameUnderDefaultFolder", "[DBTrace]\r\nLogFileName=p.log\r\n", true, 1, 1, 0, 1, 1, 1,
     L"{dir}p.log", L"{dir}"},
    // Unlike the registry rule, the backslash goes in even before a leading one.
    {"LeadingBackslashStillSeparated", "[DBTrace]\r\nLogFileName=\\sub\\p.log\r\n", true, 1, 1, 0,
     1, 1, 1, L"{dir}\\sub\\p.log", L"{dir}"},
    {"ForwardSlashesAreNotAFullPath", "[DBTrace]\r\nLogFileName=C:/logs/p.log\r\n", true, 1, 1, 0,
     1, 1, 1, L"{dir}C:/logs/p.log", L"{dir}"},
    {"EverySwitchStoredAsRead",
     "[DBTrace]\r\nFetchBuffers=0\r\nShowBindings=0\r\nShowDBINames=1\r\nShowDialog=0\r\n"
     "SumTiming=0\r\nTiming=7\r\nLogFileName=C:\\l\\x.log\r\n",
     true, 0, 0, 1, 0, 0, 7, L"C:\\l\\x.log", L"<none>"},
    {"SectionWithoutKeys", "[DBTrace]\r\n[Other]\r\nTiming=0\r\n", false, 1, 1, 0, 1, 1, 1,
     L"<none>", L"<none>"},
    {"EmptyNameIsAbsent", "[DBTrace]\r\nLogFileName=\r\n", false, 1, 1, 0, 1, 1, 1, L"<none>",
     L"<none>"},
    {"NoNumberIsAbsent", "[DBTrace]\r\nTiming=abc\r\nShowDialog=1x\r\n", false, 1, 1, 0, 1, 1, 1,
     L"<none>", L"<none>"},
};

std::wstring Expand(const wchar_t* text, const std::wstring& folder) {
    std::wstring result = text;
    size_t at = result.find(L"{dir}");
    if (at != std::wstring::npos) result.replace(at, 5, folder);
    return result;
}

class ProfileOptionsTest : public OptionSourcesTest,
                           public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileOptionsTest, ReadsTheSection) {
    const ProfileCase& c = GetParam();
    PresetContext(nullptr);
    UseProfile(c.ini);

    EXPECT_EQ(ReadProfileOptions(&context), c.result);
    // The switches take the file's values or the absent values, even on false.
    EXPECT_EQ(Switches(), (SwitchValues{c.fetch, c.bindings, c.dbiNames, c.sum, c.timing, c.dialog}));
    EXPECT_EQ(Narrow(Name()), Narrow(Expand(c.name, DefaultFolder())));
    EXPECT_EQ(Narrow(Directory()), Narrow(Expand(c.directory, DefaultFolder())));
    EXPECT_EQ(context.OptionsSource, -1);   // deciding the source is the caller's part
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileOptionsTest, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.title); });

using ProfileNameTest = OptionSourcesTest;

TEST_F(ProfileNameTest, FolderEndingInBackslashGetsNoSecondOne) {
    std::wstring folder = DefaultFolder();
    harness.Settings().InitPath = folder.c_str();
    UseProfile("[DBTrace]\r\nLogFileName=p.log\r\n");

    ASSERT_TRUE(ReadProfileOptions(&context));
    EXPECT_EQ(Narrow(Name()), Narrow(folder + L"p.log"));
    EXPECT_EQ(Narrow(Directory()), Narrow(folder));
}

TEST_F(ProfileNameTest, EveryReadReplacesTheName) {
    PresetContext(L"C:\\before\\old.log");
    UseProfile("[DBTrace]\r\nLogFileName=first.log\r\n");
    ASSERT_TRUE(ReadProfileOptions(&context));
    EXPECT_EQ(Narrow(Name()), Narrow(DefaultFolder() + L"first.log"));

    UseProfile("[DBTrace]\r\nLogFileName=D:\\second.log\r\n");
    ASSERT_TRUE(ReadProfileOptions(&context));
    EXPECT_EQ(Narrow(Name()), "D:\\second.log");
    // Only a relative name moves the remembered folder.
    EXPECT_EQ(Narrow(Directory()), Narrow(DefaultFolder()));

    // The buffers are made once and reused (the heap check of the fixture).
    UseProfile("[DBTrace]\r\nLogFileName=third.log\r\n");
    ASSERT_TRUE(ReadProfileOptions(&context));
    EXPECT_EQ(Narrow(Name()), Narrow(DefaultFolder() + L"third.log"));
}

TEST_F(ProfileNameTest, NameLongerThanTheBufferIsCut) {
    std::string longName(300, 'n');
    UseProfile("[DBTrace]\r\nLogFileName=C:\\" + longName + "\r\n");

    ASSERT_TRUE(ReadProfileOptions(&context));
    std::wstring name = Name();
    EXPECT_EQ(name.size(), 259u);
    EXPECT_EQ(Narrow(name.substr(0, 3)), "C:\\");
}

// A relative name whose full path would not fit cannot be converted: the
// default name takes its place under the default folder.
TEST_F(ProfileNameTest, NameWithoutAFullPathFallsBackToTheDefaultName) {
    UseProfile("[DBTrace]\r\nLogFileName=" + std::string(259, 'n') + "\r\n");

    ASSERT_TRUE(ReadProfileOptions(&context));
    EXPECT_EQ(Narrow(Name()), Narrow(DefaultFolder() + L"dbtrace.log"));
    EXPECT_EQ(Narrow(Directory()), Narrow(DefaultFolder()));
}

// The sources in order: the profile wins over the registry, and a context
// that once fell back to the registry never returns to the profile.
using SourcePrecedenceTest = OptionSourcesTest;

TEST_F(SourcePrecedenceTest, ProfileTakesPrecedenceOverRegistry) {
    harness.SetOption(L"Timing", 0);
    harness.SetOption(L"ShowDBINames", 1);
    harness.SetLogName(L"C:\\registry\\r.log");
    UseProfile("[DBTrace]\r\nShowDialog=0\r\nLogFileName=C:\\profile\\p.log\r\n");

    ReadTraceOptions(&context);
    EXPECT_EQ(context.OptionsSource, 1);
    EXPECT_EQ(Narrow(Name()), "C:\\profile\\p.log");
    EXPECT_EQ(Switches(), (SwitchValues{1, 1, 0, 1, 1, 0}));
}

TEST_F(SourcePrecedenceTest, ProfileLosingItsOptionsFallsBackToRegistryForGood) {
    harness.SetOption(L"Timing", 0);
    UseProfile("[DBTrace]\r\nTiming=5\r\n");
    ReadTraceOptions(&context);
    ASSERT_EQ(context.OptionsSource, 1);
    EXPECT_EQ(context.Timing, 5u);

    UseProfile("[DBTrace]\r\n");
    ReadTraceOptions(&context);
    EXPECT_EQ(context.OptionsSource, 0);
    EXPECT_EQ(context.Timing, 0u);

    // The profile holds options again, but this context stays with the registry.
    UseProfile("[DBTrace]\r\nTiming=5\r\nLogFileName=C:\\profile\\p.log\r\n");
    harness.SetLogName(L"C:\\registry\\r.log");
    ReadTraceOptions(&context);
    EXPECT_EQ(context.OptionsSource, 0);
    EXPECT_EQ(context.Timing, 0u);
    EXPECT_EQ(Narrow(Name()), "C:\\registry\\r.log");
}

// A profile that cannot serve, or holds no options, leaves the choice to the
// registry, and nothing else happens.
struct NoOptionsCase {
    const char* title;
    int kind;   // 0 missing, 1 a folder in its place, 2 bytes that are no INI
                // text, 3 only a switch stored as -999
};

void PrintTo(const NoOptionsCase& c, std::ostream* out) { *out << c.title; }

const char kGarbage[] = "\x00\xff\x01Timing=0\x00[DBTrace\n=\n\xfe";

class ProfileWithoutOptionsTest : public OptionSourcesTest,
                                  public ::testing::WithParamInterface<NoOptionsCase> {};

TEST_P(ProfileWithoutOptionsTest, RegistryTakesOver) {
    switch (GetParam().kind) {
    case 0:
        break;
    case 1:
        ASSERT_TRUE(CreateDirectoryW(profilePath.c_str(), nullptr));
        break;
    case 2:
        WriteFileBytes(profilePath, std::string(kGarbage, sizeof kGarbage - 1));
        break;
    case 3:
        WriteFileBytes(profilePath, "[DBTrace]\r\nFetchBuffers=-999\r\n");
        break;
    }
    harness.Settings().ProfilePath = profilePath.c_str();
    harness.ApplySettings();
    harness.SetOption(L"SumTiming", 0);

    ReadTraceOptions(&context);
    EXPECT_EQ(context.OptionsSource, 0);
    EXPECT_EQ(Switches(), (SwitchValues{1, 1, 0, 0, 1, 1}));
    EXPECT_EQ(Narrow(Name()), Narrow(DefaultFolder() + L"dbtrace.log"));
    EXPECT_EQ(Narrow(Directory()), "<none>");
    EXPECT_EQ(harness.MessageBoxCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileWithoutOptionsTest,
                         ::testing::Values(NoOptionsCase{"Missing", 0},
                                           NoOptionsCase{"Unreadable", 1},
                                           NoOptionsCase{"NotIni", 2},
                                           NoOptionsCase{"OnlyMinus999", 3}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
