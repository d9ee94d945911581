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

}  // namespace
