// The host's state and texts: decimal numbers, the banner's date and time,
// the init folder, the local application data folder, and the switches that
// come from the settings or, without them, from the environment.
#include <gtest/gtest.h>
#include <windows.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include "interface/HostRecords.h"
#include "qxtra/host/HostApi.h"
#include "tests/qxshr/ScopedSettings.h"
#include "tests/support/TestFiles.h"

namespace {

// Runs both conversions in a row. The decimal starts as 0xCC bytes, so a field the first
// conversion leaves unset cannot pass as a lucky zero; the text starts empty, so a conversion that
// writes nothing yields an empty string.
std::wstring DecimalText(double value) {
    DecimalValue decimal;
    std::memset(&decimal, 0xCC, sizeof decimal);
    HostFloatToDecimal(&decimal, &value);
    wchar_t text[80] = {};
    HostDecimalToText(text, &decimal);
    return text;
}

}  // namespace

TEST(DecimalTexts, FloatsBecomeDecimalTextsWithAPoint) {
    struct {
        double Value;
        const wchar_t* Expected;
    } cases[] = {
        {1.5, L"1.5"},
        {-0.25, L"-0.25"},
        {12345678.9, L"12345678.9"},
        {0.0, L"0"},
        {100.0, L"100"},
        // beyond what a decimal holds: no text rather than a wrong one
        {1e30, L""},
        {std::numeric_limits<double>::infinity(), L""},
        {std::numeric_limits<double>::quiet_NaN(), L""},
    };
    // The user's locale must not change the decimal point.
    LCID saved = GetThreadLocale();
    // German writes a decimal comma, so a conversion that followed the thread's locale would give
    // "1,5" for 1.5.
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
    // EXPECT rather than ASSERT: a failing case must not leave the test before the locale is put
    // back.
    for (const auto& c : cases) EXPECT_EQ(DecimalText(c.Value), c.Expected) << c.Value;
    SetThreadLocale(saved);
}

TEST(DecimalTexts, AValueThatIsNoDecimalGivesAnEmptyText) {
    DecimalValue invalid = {};
    invalid.Bytes[2] = 40;  // a scale beyond 28
    invalid.Bytes[8] = 1;
    wchar_t text[80];
    // The '#' fill makes an untouched buffer fail; the empty text has to be written by the call.
    wmemset(text, L'#', 80);
    HostDecimalToText(text, &invalid);
    EXPECT_STREQ(text, L"");
}

TEST(DateTimeTexts, RealDateAndTimeHaveTheirFixedForms) {
    QxshrConfigure(nullptr);
    SYSTEMTIME before;
    // Read ahead of the call to build the expected date. The time is checked by its shape only,
    // because the clock moves on between the two reads.
    GetLocalTime(&before);
    wchar_t date[20], time[20];
    HostDateTimeStrings(date, time);
    // Ten characters for "MM/DD/YYYY" and eight for "HH:MM:SS". These are ASSERTs because the
    // lines below index into the time.
    ASSERT_EQ(wcslen(date), 10u);
    ASSERT_EQ(wcslen(time), 8u);
    wchar_t expectedDate[20];
    swprintf(expectedDate, 20, L"%02u/%02u/%04u", before.wMonth, before.wDay, before.wYear);
    EXPECT_STREQ(date, expectedDate);
    EXPECT_EQ(time[2], L':');
    EXPECT_EQ(time[5], L':');
    // _wtoi stops at the first colon, so only the hour is compared: "14:05:09" reads as 14.
    EXPECT_LT(_wtoi(time), 24);
}

TEST(DateTimeTexts, FixedTextsReplaceThemBoundedTo19) {
    QxshrSettings settings = {};
    settings.FixedDate = L"12/31/1999";
    // 24 characters, of which 19 may be copied: the ten digits and A to I. With the terminator
    // that fills 20 elements.
    settings.FixedTime = L"0123456789ABCDEFGHIJKLMN";
    ScopedSettings scoped(settings);
    wchar_t date[21], time[21];
    // Element 20 is a guard just behind the 20 that may be written.
    date[20] = time[20] = L'#';
    HostDateTimeStrings(date, time);
    EXPECT_STREQ(date, L"12/31/1999");
    EXPECT_STREQ(time, L"0123456789ABCDEFGHI");
    EXPECT_EQ(time[20], L'#');
}

TEST(HostFolders, InitPathIsTheSettingBoundedOrUnset) {
    QxshrSettings settings = {};
    settings.InitPath = L"C:\\host\\init";
    ScopedSettings scoped(settings);
    wchar_t folder[260];
    EXPECT_EQ(HostGetInitPath(L"InitPath", folder, 260, 0), 12);
    EXPECT_STREQ(folder, L"C:\\host\\init");
    // The capacity includes the terminator: 5 leaves room for the four characters "C:\h", and the
    // result counts the copied characters, not the 12 of the full path.
    EXPECT_EQ(HostGetInitPath(L"InitPath", folder, 5, 0), 4);
    EXPECT_STREQ(folder, L"C:\\h");
    EXPECT_EQ(HostGetInitPath(L"OtherPath", folder, 260, 0), 0);
    EXPECT_STREQ(folder, L"");

    settings.InitPath = nullptr;
    // A setting without a path answers just like an unknown name: length 0 and an empty text.
    QxshrConfigure(&settings);
    EXPECT_EQ(HostGetInitPath(L"InitPath", folder, 260, 0), 0);
    EXPECT_STREQ(folder, L"");
}

TEST(HostFolders, LocalApplicationDataIsAnExistingFolder) {
    wchar_t folder[260];
    int32_t length = HostGetFolderPath(28, folder, 260, 1, 1);
    ASSERT_GT(length, 0);
    // The returned length leaves out the terminator.
    EXPECT_EQ(size_t(length), wcslen(folder));
    DWORD attributes = GetFileAttributesW(folder);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(HostSwitches, SettingsWinAndTheEnvironmentStandsInWithoutThem) {
    // The variables stay set through the whole test, and the settings below contradict them, so
    // each answer shows which source it came from.
    SetEnvironmentVariableW(L"QXSHR_NODIALOG", L"1");
    SetEnvironmentVariableW(L"QXSHR_HOSTED", L"0");
    SetEnvironmentVariableW(L"QXSHR_INITPATH", L"C:\\from\\env");
    QxshrConfigure(nullptr);
    EXPECT_NE(HostDialogSuppressed(3), 0);
    EXPECT_EQ(HostIsHosted(), 0);
    wchar_t folder[260];
    EXPECT_EQ(HostGetInitPath(L"InitPath", folder, 260, 0), 11);

    QxshrSettings settings = {};
    settings.Hosted = 1;
    {
        // Settings replace the environment as a whole, not field by field. InitPath is null here,
        // and the answer is 0 rather than the 11 characters of the variable.
        ScopedSettings scoped(settings);
        EXPECT_EQ(HostDialogSuppressed(3), 0) << "configured settings replace the environment";
        EXPECT_EQ(HostDialogSuppressed(219), 0);
        EXPECT_NE(HostIsHosted(), 0);
        EXPECT_EQ(HostGetInitPath(L"InitPath", folder, 260, 0), 0);
    }
    EXPECT_NE(HostDialogSuppressed(3), 0) << "null returns to the environment";
    // The variables belong to the process, so they are removed before later tests that configure
    // null.
    SetEnvironmentVariableW(L"QXSHR_NODIALOG", nullptr);
    SetEnvironmentVariableW(L"QXSHR_HOSTED", nullptr);
    SetEnvironmentVariableW(L"QXSHR_INITPATH", nullptr);
}

TEST(HostScreen, WorkAreaOfTheMonitorNearestTheWindow) {
    RECT window = {100, 100, 500, 400}, work = {};
    ASSERT_NE(HostGetWorkArea(&window, &work), 0);
    EXPECT_LT(work.left, work.right);
    EXPECT_LT(work.top, work.bottom);
    // Without a window rectangle the call reports failure with 0.
    EXPECT_EQ(HostGetWorkArea(nullptr, &work), 0);
}
