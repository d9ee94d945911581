// The "Database Trace" dialog and its help as a user meets them: a traced
// connection opens, the real dialog comes up on the display, a second thread
// reads it, types, clicks and presses Escape, and the test then looks at the
// connection's options, the registry and the profile file.
// Relies on a display (the test runs under Xvfb), TraceHarness, QXTRA.dll,
// QXSHR.dll, QXMOCK.dll and DialogDriver.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>
#include "qxtra/config/Dialogs.h"
#include "qxtra/config/resource.h"
#include "qxtra/host/HostApi.h"
#include "tests/dialogs/DialogDriver.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceHarness.h"

namespace {

// Runs the options dialog from both sides at once: RunDriven takes one callback that raises the
// dialog and a second that finds it by caption, works its controls and closes it. Log name,
// switches and settings are prepared on the harness beforehand, because the dialog shows what the
// connection opened with. Once RunDriven is back, the tests compare the connection's context with
// what was stored in the registry or the profile. The last test leaves the connect request out and
// hands the dialog procedure a context of its own.
constexpr uint32_t kConnect = 3;  // DBI_CONNECT: an ordinary first request
const wchar_t kOptionsCaption[] = L"Database Trace";
const wchar_t kHelpCaption[] = L"Help for Database Trace";
// The trailing space counts: without a log name the path line must equal exactly this text.
const std::wstring kPathLead = L"Output will be written to ";

// A connection whose opening shows its dialog.
void AllowDialogs(TraceHarness& harness) {
    harness.Settings().DialogsSuppressed = 0;
    harness.ApplySettings();
}

// A registry value under HKEY_CURRENT_USER as text ("<absent>" when missing).
std::wstring RegistryValue(const std::wstring& key, const wchar_t* name) {
    // RegGetValueW ends a string with a null even if the stored data lacks one, so the buffer can
    // be read as text. A value of another type or one longer than 2048 bytes fails the call and
    // also reads as "<absent>".
    BYTE data[2048];
    DWORD size = sizeof data, type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                     data, &size) != ERROR_SUCCESS)
        return L"<absent>";
    // Numbers become decimal text, so a test can compare names and switches in the same way: a
    // stored 0 reads as "0".
    if (type == REG_DWORD) return std::to_wstring(*reinterpret_cast<DWORD*>(data));
    return reinterpret_cast<wchar_t*>(data);
}

bool KeyExists(const std::wstring& key) {
    HKEY opened;
    // Failure for a reason other than a missing key, such as denied access, also counts as not
    // existing.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

std::wstring ModuleString(UINT id) {
    wchar_t text[2000];
    // LoadStringW returns the number of characters copied, without the terminator, and 0 for a
    // missing id, which gives an empty string here. Text beyond 1999 characters would be cut.
    int n = LoadStringW(TraceHarness::TraceModule(), id, text, 2000);
    return std::wstring(text, n > 0 ? size_t(n) : 0);
}

// The five switches in the order of their check boxes 1006 to 1010.
struct Switches {
    // The tests fill this by position, so {true, false, true, true, false} means bindings, DBI
    // names and timing on. Reordering the fields would still compile and would silently swap the
    // expectations.
    bool bindings, fetch, dbiNames, timing, sumTiming;
};
Switches BoxesOf(HWND dialog) {
    return {IsChecked(dialog, IDC_SHOWBINDINGS), IsChecked(dialog, IDC_FETCHBUFFERS),
            IsChecked(dialog, IDC_SHOWDBINAMES), IsChecked(dialog, IDC_TIMING),
            IsChecked(dialog, IDC_SUMTIMING)};
}
void ExpectSwitches(const Switches& got, const Switches& want) {
    // EXPECT rather than ASSERT lets the remaining switches be compared after a mismatch, and the
    // text names the box that differs.
    EXPECT_EQ(got.bindings, want.bindings) << "Show bind variables";
    EXPECT_EQ(got.fetch, want.fetch) << "Show fetch buffers";
    EXPECT_EQ(got.dbiNames, want.dbiNames) << "Show DBI names";
    EXPECT_EQ(got.timing, want.timing) << "Show time to implement request";
    EXPECT_EQ(got.sumTiming, want.sumTiming) << "Show cumulative time";
}
Switches SwitchesOf(const TraceContext& c) {
    return {c.ShowBindings != 0, c.FetchBuffers != 0, c.ShowDBINames != 0, c.Timing != 0,
            c.SumTiming != 0};
}

TEST(OptionsDialogUi, ShowsTheOptionsAndOkStoresTheUsersChangesInContextAndRegistry) {
    TraceHarness harness;
    AllowDialogs(harness);
    const std::wstring before = harness.Folder().File(L"before.log");
    const std::wstring typed = harness.Folder().File(L"typed.log");
    harness.SetLogName(before);
    harness.SetOption(L"ShowBindings", 1);
    harness.SetOption(L"FetchBuffers", 0);
    harness.SetOption(L"ShowDBINames", 1);
    harness.SetOption(L"Timing", 1);
    harness.SetOption(L"SumTiming", 0);

    // The first callback stays inside the request while the dialog is up, so the second one has to
    // end by clicking OK.
    RunDriven([&] { harness.Request(kConnect); },
              [&] {
                  HWND dialog = WaitForWindow(kOptionsCaption);
                  // Inside a lambda a failed ASSERT leaves just the lambda. The test body goes on
                  // after RunDriven, which is why the context is checked for null again there.
                  ASSERT_NE(dialog, nullptr);
                  // The path line takes the first control with id -1; the
                  // group box that shares the id keeps its caption.
                  EXPECT_EQ(Narrow(ChildTexts(dialog, -1, L"|")),
                            Narrow(kPathLead + before + L"|Configuration Options"));
                  EXPECT_EQ(Narrow(ItemText(dialog, IDC_LOGNAME)), Narrow(before));
                  ExpectSwitches(BoxesOf(dialog), {true, false, true, true, false});

                  RECT work{}, at = ScreenRect(dialog);
                  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
                  // The expected place is computed from the dialog's measured size and the current
                  // work area, so the check does not depend on the display's resolution or fonts.
                  POINT want = OptionsDialogPosition(work, at.right - at.left, at.bottom - at.top);
                  EXPECT_EQ(at.left, want.x);
                  EXPECT_EQ(at.top, want.y);
                  SaveScreenshot(dialog, "options-dialog");

                  Type(dialog, IDC_LOGNAME, typed);
                  // These are the three boxes found checked above. One click clears each, and the
                  // other two were already clear, so all five switches must end as 0.
                  for (int box : {IDC_SHOWBINDINGS, IDC_SHOWDBINAMES, IDC_TIMING}) Click(dialog, box);
                  Click(dialog, IDC_OK);
                  EXPECT_TRUE(WaitUntilGone(dialog));
              });

    ASSERT_NE(harness.Context(), nullptr) << "OK ends the dialog with 1";
    const TraceContext& context = *harness.Context();
    EXPECT_EQ(Narrow(context.LogFileName), Narrow(typed));
    ExpectSwitches(SwitchesOf(context), {false, false, false, false, false});
    // The frequency stays 0 with both timing switches off. The profile test turns off Timing but
    // leaves SumTiming on, and there expects the counter's frequency.
    EXPECT_EQ(context.CounterFrequency, 0) << "no timing wanted";
    EXPECT_TRUE(FileExists(typed)) << "the connection writes to the typed name";

    const std::wstring key = harness.OptionsKeyPath();
    EXPECT_EQ(Narrow(RegistryValue(key, L"LogFileName")), Narrow(typed));
    for (const wchar_t* name : {L"ShowBindings", L"FetchBuffers", L"ShowDBINames", L"Timing", L"SumTiming"})
        EXPECT_EQ(Narrow(RegistryValue(key, name)), "0") << Narrow(name);
    EXPECT_EQ(Narrow(RegistryValue(key, L"ShowDialog")), "1") << "written back unchanged";
}

TEST(OptionsDialogUi, EscapeKeepsBothDialogsOpenAndHelpStandsBesideTheOptions) {
    TraceHarness harness;
    AllowDialogs(harness);
    harness.Block().ProductFlags = 0x8;
    const std::wstring key = L"HKEY_CURRENT_USER\\Software\\Halvane\\TessellonDesigner\\3.0";

    RunDriven([&] { harness.Request(kConnect); },
              [&] {
                  HWND options = WaitForWindow(kOptionsCaption);
                  ASSERT_NE(options, nullptr);
                  // Windows turns Escape in a dialog into an IDCANCEL command, so staying open
                  // depends on the dialog procedure not ending the dialog on it.
                  PressEscape(options);
                  EXPECT_TRUE(IsWindow(options) && IsWindowVisible(options)) << "Escape closed it";

                  Click(options, IDC_HELPBUTTON);
                  HWND help = WaitForWindow(kHelpCaption);
                  ASSERT_NE(help, nullptr);
                  EXPECT_EQ(GetWindow(help, GW_OWNER), options);
                  RECT o = ScreenRect(options), h = ScreenRect(help);
                  // The right edge of a RECT lies just outside the window, so two pixel columns
                  // stay free between the dialogs: options ending at 1080 put the help at 1082.
                  EXPECT_EQ(h.left, o.right + 2);
                  EXPECT_EQ(h.top, o.top);

                  const std::wstring text = ItemText(help, IDC_HELPTEXT);
                  // The help is two string resources with the key path between them, so the texts
                  // on either side must join up with the path without a gap.
                  EXPECT_EQ(Narrow(text), Narrow(ModuleString(IDS_HELP_TEXT_1) + key +
                                                 ModuleString(IDS_HELP_TEXT_2)));
                  EXPECT_NE(text.find(L"Set '" + key + L"\\DBTrace ShowDialog to 0."), std::wstring::npos);
                  const std::wstring last = L"Set QXTrace=1 to re-enable tracing from within your application.";
                  // Guards the subtraction below: with a shorter text the unsigned difference
                  // would wrap round and substr would throw.
                  ASSERT_GE(text.size(), last.size());
                  EXPECT_EQ(text.substr(text.size() - last.size()), last) << "the text is not cut";

                  PressEscape(help);
                  EXPECT_TRUE(IsWindow(help) && IsWindowVisible(help)) << "Escape closed the help";
                  SaveScreenshot(help, "help-dialog");
                  // The help is closed first, to show that its OK ends the help alone and leaves
                  // its owner usable.
                  Click(help, IDC_OK);
                  EXPECT_TRUE(WaitUntilGone(help));
                  EXPECT_TRUE(IsWindowVisible(options)) << "the options dialog waits on";
                  Click(options, IDC_OK);
                  EXPECT_TRUE(WaitUntilGone(options));
              });
    EXPECT_NE(harness.Context(), nullptr);
}

TEST(OptionsDialogUi, UnderProfileConfigurationOkWritesTheProfileWithTheNameRelativeToItsFolder) {
    TraceHarness harness;
    const std::wstring profile = harness.Folder().File(L"host.ini");
    WritePrivateProfileStringW(L"DBTrace", L"LogFileName", L"trace.log", profile.c_str());
    // Set before AllowDialogs, whose ApplySettings call then covers this change as well.
    harness.Settings().ProfilePath = profile.c_str();
    AllowDialogs(harness);
    harness.UseCounter(12345, std::vector<int64_t>(64, 1000));
    harness.SetOption(L"ShowDialog", 1);  // a product key the store must not touch

    // The profile read placed the bare name under the init folder; the user
    // renames the file in the same folder, the folder written in capitals.
    const std::wstring folder = harness.Folder().Path() + L"\\";
    std::wstring shouted = folder;
    // Converts the copy in place. The folder now differs from the real one in case alone, so the
    // store must ignore case to recognise it and shorten the name, while the context keeps the
    // name as typed.
    CharUpperW(&shouted[0]);
    RunDriven([&] { harness.Request(kConnect); },
              [&] {
                  HWND dialog = WaitForWindow(kOptionsCaption);
                  ASSERT_NE(dialog, nullptr);
                  EXPECT_EQ(Narrow(ItemText(dialog, -1)), Narrow(kPathLead + folder + L"trace.log"));
                  // The profile holds just a log name, so these are the defaults. Clicking the
                  // fetch, DBI names and timing boxes turns them into on, off, on, off, on, as the
                  // section below shows.
                  ExpectSwitches(BoxesOf(dialog), {true, true, false, true, true});
                  Type(dialog, IDC_LOGNAME, shouted + L"renamed.log");
                  for (int box : {IDC_FETCHBUFFERS, IDC_SHOWDBINAMES, IDC_TIMING}) Click(dialog, box);
                  Click(dialog, IDC_OK);
                  EXPECT_TRUE(WaitUntilGone(dialog));
              });

    ASSERT_NE(harness.Context(), nullptr);
    EXPECT_EQ(harness.Context()->OptionsSource, 1);
    EXPECT_EQ(Narrow(harness.Context()->LogFileName), Narrow(shouted + L"renamed.log"));
    EXPECT_EQ(harness.Context()->CounterFrequency, 12345) << "cumulative time still wanted";

    wchar_t section[4096] = {};
    DWORD n = GetPrivateProfileSectionW(L"DBTrace", section, 4096, profile.c_str());
    std::wstring lines;
    // The section comes back as null-terminated lines one after another. "LogFileName=renamed.log"
    // has 23 characters, so the next line starts 24 further on. An empty section leaves the loop
    // at once.
    for (const wchar_t* line = section; line < section + n && *line; line += lstrlenW(line) + 1)
        lines += std::wstring(line) + L";";
    EXPECT_EQ(Narrow(lines),
              "LogFileName=renamed.log;FetchBuffers=0;ShowBindings=1;ShowDBINames=1;ShowDialog=1;"
              "SumTiming=1;Timing=0;");
    // The key exists through the ShowDialog value set above, so a missing ShowBindings shows that
    // OK wrote to the profile and not here.
    EXPECT_EQ(Narrow(RegistryValue(harness.OptionsKeyPath(), L"ShowBindings")), "<absent>");
}

// A product key under which no "DBTrace" key can be made: a volatile key
// takes only volatile subkeys.
void MakeVolatileProductKey(TraceHarness& harness) {
    std::wstring path = harness.OptionsKeyPath();
    // Relies on the options path ending in "\DBTrace"; what remains is the product key.
    path.resize(path.size() - std::wstring(L"\\DBTrace").size());
    const std::wstring root = path.substr(0, path.find(L"\\Software\\Halvane"));
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    // Each pass creates one level more, starting just below the root, until no backslash is left
    // and the search gives npos. The levels must be new, because RegCreateKeyExW merely opens an
    // existing key and does not make it volatile.
    for (size_t at = root.size(); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        const std::wstring next = path.substr(0, path.find(L'\\', at + 1));
        if (RegCreateKeyExW(HKEY_CURRENT_USER, next.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS)
            RegCloseKey(key);
    }
}

TEST(OptionsDialogUi, BadInputStillClosesOnOkAndTheConnectionKeepsItsOptions) {
    struct BadInput {
        const char* what;
        std::wstring typed;      // after the harness folder and a backslash; "" types nothing
        // 259 is MAX_PATH without its terminator, 0 keeps nothing and npos keeps the whole text.
        size_t keep;             // characters of the full typed text kept in LogFileName
        bool keyCannotBeMade;
    };
    const BadInput cases[] = {
        {"a name typed beyond what a path holds", std::wstring(300, L'n'), 259, false},
        {"an empty name", L"", 0, false},
        {"a registry key that cannot be created", L"kept.log", std::wstring::npos, true},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.what);
        TraceHarness harness;
        AllowDialogs(harness);
        // SetOption is left out here because it stores a value under the options key, the very key
        // that must not come into being.
        if (c.keyCannotBeMade)
            MakeVolatileProductKey(harness);
        else
            harness.SetOption(L"ShowDialog", 1);
        // An empty name skips File, so that the box really is empty and does not hold the folder.
        const std::wstring typed = c.typed.empty() ? L"" : harness.Folder().File(c.typed);

        RunDriven([&] { harness.Request(kConnect); },
                  [&] {
                      HWND dialog = WaitForWindow(kOptionsCaption);
                      ASSERT_NE(dialog, nullptr);
                      Type(dialog, IDC_LOGNAME, typed);
                      Click(dialog, IDC_SHOWBINDINGS);
                      Click(dialog, IDC_OK);
                      EXPECT_TRUE(WaitUntilGone(dialog)) << "OK did not close it";
                  });

        ASSERT_NE(harness.Context(), nullptr);
        const std::wstring kept = typed.substr(0, c.keep);
        EXPECT_EQ(Narrow(harness.Context()->LogFileName), Narrow(kept));
        // The defaults with the one clicked box turned off. The change holds even where the
        // registry could take nothing.
        ExpectSwitches(SwitchesOf(*harness.Context()), {false, true, false, true, true});
        // The connect request reaches the driver exactly once, whether or not the options could be
        // stored.
        EXPECT_EQ(harness.DriverCalls(), std::vector<uint32_t>{kConnect});
        if (c.keyCannotBeMade) {
            EXPECT_FALSE(KeyExists(harness.OptionsKeyPath()));
        } else {
            EXPECT_EQ(Narrow(RegistryValue(harness.OptionsKeyPath(), L"LogFileName")), Narrow(kept));
            EXPECT_EQ(Narrow(RegistryValue(harness.OptionsKeyPath(), L"ShowBindings")), "0");
        }
    }
}

// A hosted provider may give no log name: the dialog shows none, and OK
// stores none unless the user typed one (the stored name stays as it was).
TEST(OptionsDialogUi, ContextWithoutLogNameShowsNoneAndStoresOnlyATypedOne) {
    typedef INT_PTR(CALLBACK * DialogProc)(HWND, UINT, WPARAM, LPARAM);
    auto proc = reinterpret_cast<DialogProc>(reinterpret_cast<void*>(GetProcAddress(TraceHarness::TraceModule(), "LaunchTraceProc")));
    ASSERT_NE(proc, nullptr);
    for (const wchar_t* typed : {L"", L"chosen.log"}) {
        SCOPED_TRACE(Narrow(typed));
        TraceHarness harness;
        // Stored in advance so that the end of the test can tell an untouched value from an
        // overwritten one.
        harness.SetLogName(L"earlier.log");
        // Zeroing leaves LogFileName null, the state under test, and ShowDBINames off.
        TraceContext context{};
        context.ModuleInstance = TraceHarness::TraceModule();
        context.Block = &harness.Block();
        context.ShowBindings = context.FetchBuffers = context.Timing = context.SumTiming = 1;
        context.ShowDialog = 1;
        // With this value OK is expected to store in the registry; the connection configured by a
        // profile carries 1 instead.
        context.OptionsSource = -1;

        INT_PTR result = 0;
        RunDriven(
            [&] {
                // The call is modal and returns the value the dialog was ended with, so context
                // and result outlive their use on the dialog's side. A failed creation gives 0 or
                // -1, never the 1 expected below.
                result = DialogBoxParamW(TraceHarness::TraceModule(), MAKEINTRESOURCEW(IDD_OPTIONS),
                                         nullptr, proc, reinterpret_cast<LPARAM>(&context));
            },
            [&] {
                HWND dialog = WaitForWindow(kOptionsCaption);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(Narrow(ItemText(dialog, -1)), Narrow(kPathLead));
                EXPECT_EQ(Narrow(ItemText(dialog, IDC_LOGNAME)), "");
                Type(dialog, IDC_LOGNAME, typed);
                Click(dialog, IDC_OK);
                EXPECT_TRUE(WaitUntilGone(dialog));
            });

        EXPECT_EQ(result, 1);
        const std::wstring key = harness.OptionsKeyPath();
        if (*typed) {
            ASSERT_NE(context.LogFileName, nullptr);
            EXPECT_EQ(Narrow(context.LogFileName), Narrow(typed));
            EXPECT_EQ(Narrow(RegistryValue(key, L"LogFileName")), Narrow(typed));
            // The dialog put this name into a context that belongs to the test, so the test has to
            // free it. In the other branch the pointer is still null.
            HostFree(context.LogFileName);
        } else {
            EXPECT_EQ(context.LogFileName, nullptr);
            EXPECT_EQ(Narrow(RegistryValue(key, L"LogFileName")), "earlier.log");
        }
        EXPECT_EQ(Narrow(RegistryValue(key, L"ShowDialog")), "1") << "the switches are stored";
    }
}

}  // namespace
