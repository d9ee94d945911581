// The profile's round trip through the options dialog's OK: the dialog made
// from QXTRA.dll's own resources (it needs a display, e.g. Xvfb), its fields
// taken by the dialog's OK code.
#include <gtest/gtest.h>
#include "qxtra/config/Dialogs.h"
#include "qxtra/config/resource.h"
#include "qxtra/host/WideText.h"
#include "tests/sources/OptionSourcesFixture.h"

namespace {

using ProfileDialogTest = OptionSourcesTest;

// A bare profile name is placed in the default folder for this connection,
// and the dialog's OK writes it back bare, so the next read rebuilds the
// same path.
TEST_F(ProfileDialogTest, BareProfileNameWrittenBackBareByTheDialog) {
    UseProfile("[DBTrace]\r\nLogFileName=p.log\r\n");
    ReadTraceOptions(&context);
    ASSERT_EQ(context.OptionsSource, 1);
    ASSERT_EQ(Narrow(Name()), Narrow(DefaultFolder() + L"p.log"));

    HWND dialog = CreateDialogParamW(TraceHarness::TraceModule(), MAKEINTRESOURCEW(IDD_OPTIONS),
                                     nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    if (!dialog) GTEST_SKIP() << "no window station to create the dialog in";
    SetDlgItemTextW(dialog, IDC_LOGNAME, context.LogFileName);
    ApplyOptionsDialog(&context, dialog);
    DestroyWindow(dialog);

    wchar_t stored[QxPathChars] = {};
    GetPrivateProfileStringW(L"DBTrace", L"LogFileName", L"", stored, QxPathChars, profilePath.c_str());
    EXPECT_EQ(Narrow(stored), "p.log");
    ReadTraceOptions(&context);
    EXPECT_EQ(Narrow(Name()), Narrow(DefaultFolder() + L"p.log"));
}

// The dialog stores only what it shows: the production options stay in the
// profile or the registry as they were, and the next read finds them again.
TEST_F(ProfileDialogTest, OkKeepsTheProductionOptionsWhereTheyAre) {
    const wchar_t* names[] = {L"MaxLogSizeKB", L"LogFilesKept", L"SlowRequestMS", L"TimeOfDay"};
    const DWORD values[] = {128, 2, 40, 1};
    for (bool profile : {true, false}) {
        SCOPED_TRACE(profile ? "profile" : "registry");
        RegDeleteTreeW(HKEY_CURRENT_USER, harness.OptionsKeyPath().c_str());
        if (profile) {
            UseProfile("[DBTrace]\r\nMaxLogSizeKB=128\r\nLogFilesKept=2\r\nSlowRequestMS=40\r\nTimeOfDay=1\r\n");
        } else {
            harness.Settings().ProfilePath = nullptr;
            harness.ApplySettings();
            for (size_t i = 0; i < 4; ++i) harness.SetOption(names[i], values[i]);
        }
        NewContextDefaults();
        ReadTraceOptions(&context);
        ASSERT_EQ(context.OptionsSource, profile ? 1 : 0);
        HWND dialog = CreateDialogParamW(TraceHarness::TraceModule(), MAKEINTRESOURCEW(IDD_OPTIONS), nullptr,
                                         [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
        if (!dialog) GTEST_SKIP() << "no window station to create the dialog in";
        SetDlgItemTextW(dialog, IDC_LOGNAME, context.LogFileName);
        ApplyOptionsDialog(&context, dialog);
        DestroyWindow(dialog);

        for (size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(Narrow(names[i]));
            if (profile) {
                EXPECT_EQ(values[i], GetPrivateProfileIntW(L"DBTrace", names[i], 999, profilePath.c_str()));
            } else {
                DWORD value = 999, size = sizeof value;
                EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, harness.OptionsKeyPath().c_str(), names[i],
                                                      RRF_RT_REG_DWORD, nullptr, &value, &size));
                EXPECT_EQ(values[i], value);
            }
        }
        context.MaxLogSizeKB = context.LogFilesKept = context.SlowRequestMS = context.TimeOfDay = 0;
        ReadTraceOptions(&context);
        EXPECT_EQ(128u, context.MaxLogSizeKB);
        EXPECT_EQ(2u, context.LogFilesKept);
        EXPECT_EQ(40u, context.SlowRequestMS);
        EXPECT_EQ(1u, context.TimeOfDay);
    }
}

}  // namespace
