// The built QXTRA.dll as a host sees it: its exports and ordinals, and the
// strings of its string table.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

namespace {
// The function-local static loads the DLL on the first call and hands the same handle to every
// later one. A failed load is kept as null too, with no second try.
HMODULE Module() {
    static HMODULE module = LoadLibraryW(L"QXTRA.dll");
    return module;
}

// LoadStringW returns the number of characters copied, without the terminator, so a missing id
// gives 0 and an empty string. Texts beyond 1999 characters would be cut to fit the buffer.
std::wstring ModuleString(UINT id) {
    wchar_t buffer[2000] = {};
    int n = LoadStringW(Module(), id, buffer, 2000);
    return std::wstring(buffer, size_t(n < 0 ? 0 : n));
}
}  // namespace

TEST(ModuleImage, ExportsEachNameAtItsOrdinal) {
    ASSERT_NE(Module(), nullptr);
    const char* names[] = {"TraceMainDispatcher", "LaunchTraceProc", "LaunchHelpProc", "WEP"};
    // Ordinals count from 1 and the array from 0: ordinal 1 pairs with names[0],
    // TraceMainDispatcher, and ordinal 4 with names[3], WEP. Reordering the array changes the
    // ordinals expected.
    for (int ordinal = 1; ordinal <= 4; ++ordinal) {
        FARPROC byName = GetProcAddress(Module(), names[ordinal - 1]);
        FARPROC byOrdinal = GetProcAddress(Module(), MAKEINTRESOURCEA(ordinal));
        // Two failed lookups would compare equal below, so the name must first be found.
        EXPECT_NE(byName, nullptr) << names[ordinal - 1];
        EXPECT_EQ(byName, byOrdinal) << names[ordinal - 1];
    }
    // An export added at the next ordinal fails here until the list and the loop bound grow with
    // it.
    EXPECT_EQ(GetProcAddress(Module(), MAKEINTRESOURCEA(5)), nullptr);
}

TEST(ModuleImage, StringTableHoldsTheExactTexts) {
    EXPECT_EQ(ModuleString(102), L"Output will be written to ");
    EXPECT_EQ(ModuleString(103), L"Error creating/opening the specified trace file");
    // LoadStringW does no formatting, so %s is compared as plain text.
    EXPECT_EQ(ModuleString(104), L"DBMS %s is not supported in your current installation");
    EXPECT_EQ(ModuleString(106),
              L"Log File Name: File where trace output is written.\r\n\r\n"
              L"Show Bind Variables: Select to include metadata about result set columns obtained from the database and to add binding information used to declare fetch buffers for database retrieval.\r\n\r\n"
              L"Show Fetch Buffers: Select to include data values returned by each Fetch Next command.\r\n\r\n"
              L"Show DBI Names: Select to include the internal name of the DBI command type being issued.\r\n\r\n"
              L"Show Time to Implement Request: Select to include the number of milliseconds needed to perform the DBI command. The interval begins when the trace DLL invokes the database driver DLL to perform the command and ends when control is returned to the trace DLL.\r\n\r\n"
              L"Show Cumulative Time: Select to include the cumulative time of each DBI command issued since the database connection began.\r\n\r\n"
              L"Hiding This Dialog: To prevent this dialog from displaying, you can set the Windows Registry settings manually. Set '");
    // Text 106 breaks off in mid-sentence and 107 resumes it at the backslash, so the two must be
    // edited together.
    std::wstring help2 = ModuleString(107);
    EXPECT_EQ(help2, L"\\DBTrace ShowDialog to 0. The dialog will automatically be hidden when trace is called from an Quendrel component.\r\n\r\nControlling Trace Output In Your Application: You can disable tracing anytime in your application by coding SQLCA.DBParm='QXTrace=0'. Set QXTrace=1 to re-enable tracing from within your application.");
}

// FindResourceW only locates each template by type and id; no dialog is created.
TEST(ModuleImage, CarriesBothDialogTemplates) {
    EXPECT_NE(FindResourceW(Module(), MAKEINTRESOURCEW(101), RT_DIALOG), nullptr);
    EXPECT_NE(FindResourceW(Module(), MAKEINTRESOURCEW(105), RT_DIALOG), nullptr);
}
