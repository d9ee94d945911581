// The host's profile file: numbers, texts, bounded copies, writes, and the
// answers when there is no file or no profile at all.
#include <gtest/gtest.h>
#include <windows.h>
#include <fstream>
#include <string>
#include "qxtra/host/HostApi.h"
#include "tests/qxshr/ScopedSettings.h"
#include "tests/support/TestFiles.h"

namespace {

// Gives each test a fresh folder and host.ini, so a write in one test does not reach another. The
// path and the settings are members because the configuration uses them for the whole test.
class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = folder_.File(L"host.ini");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is configured. Binary mode keeps each \r\n as written instead of turning it into
        // \r\r\n.
        std::ofstream(Narrow(path_), std::ios::binary)
            << "[DBTrace]\r\nTiming=0\r\nNegative= -12 \r\nWord=abc\r\nMixed=12abc\r\n"
               "Huge=99999999999\r\nEmpty=\r\nLogFileName=trace.log\r\n";
        // This points into path_, which must not change or go away while the settings are
        // configured.
        settings_.ProfilePath = path_.c_str();
        QxshrConfigure(&settings_);
    }
    // Runs before the members are destroyed, so the configuration is dropped while path_ and
    // folder_ still exist.
    void TearDown() override { QxshrConfigure(nullptr); }

    TempFolder folder_;
    std::wstring path_;
    QxshrSettings settings_ = {};
};

}  // namespace

// The default -999 is not in the file, so it marks a refused value. The whole value has to be a
// number: blanks around -12 are fine, but "12abc" gives the default, unlike DBParmToInt, which
// takes leading digits. 99999999999 does not fit in 32 bits and gives the default too.
TEST_F(ProfileFile, NumberKeysGiveTheDefaultUnlessTheyHoldANumber) {
    struct {
        const wchar_t* Key;
        int32_t Expected;
    } cases[] = {{L"Timing", 0},   {L"Negative", -12}, {L"Word", -999}, {L"Mixed", -999},
                 {L"Huge", -999},  {L"Empty", -999},   {L"Absent", -999}};
    for (const auto& c : cases)
        EXPECT_EQ(ProfileGetInt(L"DBTrace", c.Key, -999), c.Expected) << Narrow(c.Key);
    EXPECT_EQ(ProfileGetInt(L"OtherSection", L"Timing", 7), 7);
}

TEST_F(ProfileFile, TextKeysCopyBoundedAndCountWhatWasCopied) {
    // Room for seven of the nine characters of "trace.log" and the terminator.
    wchar_t buffer[8];
    EXPECT_EQ(ProfileGetString(L"DBTrace", L"LogFileName", L"", buffer, 8), 7);
    EXPECT_STREQ(buffer, L"trace.l") << "cut at capacity - 1";

    // The array is longer than the capacity of 4 passed below, so index 4 is the first element
    // that must stay '#'.
    wchar_t guarded[6] = {L'#', L'#', L'#', L'#', L'#', L'#'};
    EXPECT_EQ(ProfileGetString(L"DBTrace", L"LogFileName", L"", guarded, 4), 3);
    EXPECT_STREQ(guarded, L"tra");
    EXPECT_EQ(guarded[4], L'#') << "nothing written past the capacity";

    wchar_t name[260];
    EXPECT_EQ(ProfileGetString(L"DBTrace", L"Absent", L"", name, 260), 0);
    EXPECT_STREQ(name, L"");
    // With an empty default, the count of 0 does not tell an empty key from an absent one.
    EXPECT_EQ(ProfileGetString(L"DBTrace", L"Empty", L"", name, 260), 0);
    // A default is copied and counted like a value from the file, here 11 characters.
    EXPECT_EQ(ProfileGetString(L"DBTrace", L"Absent", L"dbtrace.log", name, 260), 11);
    EXPECT_STREQ(name, L"dbtrace.log");
}

TEST_F(ProfileFile, WrittenValuesReadBack) {
    // The file starts with Timing=0, so reading 1 below proves the write.
    EXPECT_GE(ProfileWriteString(L"DBTrace", L"Timing", L"1"), 0);
    EXPECT_GE(ProfileWriteString(L"DBTrace", L"LogFileName", L"C:\\logs\\x.log"), 0);
    EXPECT_EQ(ProfileGetInt(L"DBTrace", L"Timing", -999), 1);
    wchar_t name[260];
    EXPECT_EQ(ProfileGetString(L"DBTrace", L"LogFileName", L"", name, 260), 13);
    EXPECT_STREQ(name, L"C:\\logs\\x.log");
    EXPECT_EQ(ProfileGetInt(L"DBTrace", L"Negative", 0), -12) << "other keys stay";
}

// A name the 8-bit file cannot hold turns the file into UTF-16 with every
// setting it had; a name it can hold leaves the host's file as it is.
TEST_F(ProfileFile, NamesOutsideTheCodePageSurviveTheWrite) {
    // This step must come first: the file still starts directly with "[DBTrace]", 8-bit and
    // without a mark, and the second write changes that for good.
    EXPECT_GE(ProfileWriteString(L"DBTrace", L"LogFileName", L"C:\\logs\\plain.log"), 0);
    EXPECT_EQ(ReadFileBytes(path_).substr(0, 9), "[DBTrace]");

    const std::wstring name = L"C:\\\u65E5\u672C\\\u0416x.log";
    EXPECT_GE(ProfileWriteString(L"DBTrace", L"LogFileName", name.c_str()), 0);
    wchar_t read[260];
    ProfileGetString(L"DBTrace", L"LogFileName", L"", read, 260);
    EXPECT_EQ(Narrow(read), Narrow(name));
    EXPECT_EQ(ProfileGetInt(L"DBTrace", L"Negative", 0), -12) << "other keys stay";
    // FF FE is the byte order mark of little-endian UTF-16.
    EXPECT_EQ(ReadFileBytes(path_).substr(0, 2), "\xFF\xFE");
}

// A profile saved as UTF-8 with its mark keeps every setting, in its own
// characters and in its own sections, when it turns into UTF-16.
TEST(Profile, Utf8ProfileKeepsItsSettingsWhenItTurnsIntoUtf16) {
    TempFolder folder;
    std::wstring path = folder.File(L"utf8.ini");
    // EF BB BF is the UTF-8 mark. C3 BC is one character and E2 82 AC another, so Name holds two
    // characters; a reading byte by byte in an 8-bit code page would carry five into the new file.
    std::ofstream(Narrow(path), std::ios::binary)
        << "\xEF\xBB\xBF[DBTrace]\r\nTiming=0\r\n[Other]\r\nName=\xC3\xBC\xE2\x82\xAC\r\n";
    QxshrSettings settings = {};
    settings.ProfilePath = path.c_str();
    ScopedSettings scoped(settings);

    const std::wstring name = L"C:\\\u65E5\u672C\\y.log";
    // This name starts the conversion; the checks after it look at settings the write did not
    // touch.
    EXPECT_GE(ProfileWriteString(L"DBTrace", L"LogFileName", name.c_str()), 0);
    wchar_t read[260];
    ProfileGetString(L"DBTrace", L"LogFileName", L"", read, 260);
    EXPECT_EQ(Narrow(read), Narrow(name));
    // The mark stands right before the first section header. Were it taken for part of that line,
    // [DBTrace] would not be found and -999 would come back.
    EXPECT_EQ(ProfileGetInt(L"DBTrace", L"Timing", -999), 0) << "the section is still the first one";
    ProfileGetString(L"Other", L"Name", L"", read, 260);
    EXPECT_EQ(Narrow(read), Narrow(L"\u00FC\u20AC"));
    // One mark and the nine characters of "[DBTrace]" make ten, so the old mark was not carried
    // over as a second one.
    EXPECT_EQ(ReadLogText(path).substr(0, 10), L"\xFEFF[DBTrace]");
}

// Reading a missing profile creates nothing; the first write makes a file
// that holds any name.
TEST(Profile, MissingFileReadsAsEmptyAndItsFirstWriteHoldsAnyName) {
    TempFolder folder;
    std::wstring path = folder.File(L"none.ini");
    QxshrSettings settings = {};
    settings.ProfilePath = path.c_str();
    ScopedSettings scoped(settings);
    wchar_t read[260];
    // Both reads come before any write, so the check for the file judges the reads alone.
    EXPECT_EQ(ProfileGetInt(L"DBTrace", L"Timing", -999), -999);
    EXPECT_EQ(ProfileGetString(L"DBTrace", L"LogFileName", L"", read, 260), 0);
    EXPECT_FALSE(FileExists(path)) << "reading creates no file";

    const std::wstring name = L"\u0416\u0443\u0440\u043D\u0430\u043B.log";
    EXPECT_GE(ProfileWriteString(L"DBTrace", L"LogFileName", name.c_str()), 0);
    ProfileGetString(L"DBTrace", L"LogFileName", L"", read, 260);
    EXPECT_EQ(Narrow(read), Narrow(name));
}

TEST(Profile, WithoutAProfilePathReadsGiveDefaultsAndWritesDoNothing) {
    // With null settings the environment stands in for them, so this variable has to go as well.
    SetEnvironmentVariableW(L"QXSHR_PROFILE", nullptr);
    QxshrConfigure(nullptr);
    wchar_t name[260];
    EXPECT_EQ(ProfileGetInt(L"DBTrace", L"Timing", -999), -999);
    EXPECT_EQ(ProfileGetString(L"DBTrace", L"LogFileName", L"", name, 260), 0);
    // The write reports failure, and the read after it still gives the default.
    EXPECT_LT(ProfileWriteString(L"DBTrace", L"Timing", L"1"), 0);
    EXPECT_EQ(ProfileGetInt(L"DBTrace", L"Timing", -999), -999);
}

TEST(Profile, RelativePathMeansTheCurrentDirectory) {
    TempFolder folder;
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    SetCurrentDirectoryW(folder.Path().c_str());
    QxshrSettings settings = {};
    settings.ProfilePath = L"relative.ini";
    {
        // The inner block ends the settings before the directory is switched back, so the relative
        // path is used only while the temporary folder is current.
        ScopedSettings scoped(settings);
        EXPECT_GE(ProfileWriteString(L"DBTrace", L"ShowDialog", L"0"), 0);
        EXPECT_EQ(ProfileGetInt(L"DBTrace", L"ShowDialog", -999), 0);
    }
    SetCurrentDirectoryW(saved);
    // Checked through the folder's own path after the switch back, so the result does not depend
    // on the current directory.
    EXPECT_TRUE(FileExists(folder.File(L"relative.ini")));
}
