// Log names that cannot serve, on a whole traced connection: the host's
// requests still reach the driver, the dispatcher answers 0, the user sees
// the failure message once, and nothing hangs.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "tests/support/LogWriteHook.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceHarness.h"

namespace {

std::wstring MissingDriveFolder() {
    DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter)
        if (!(drives & (1u << (letter - L'A')))) return std::wstring(1, letter) + L":\\x";
    return L"";
}

TEST(BadLogTest, RequestsReachTheDriverWhateverTheLogName) {
    struct Case {
        const char* what;
        std::wstring name;   // "" : a folder of the test's own under the init folder
        int boxes;
    };
    std::wstring missing = MissingDriveFolder();
    ASSERT_FALSE(missing.empty());
    const Case cases[] = {
        {"folder that cannot be made", missing + L"\\y.log", 1},
        {"name that is a folder", L"", 1},
        {"name far longer than a path", std::wstring(2000, L'n'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceHarness harness;
        std::wstring name = c.name;
        if (name.empty()) {
            name = harness.Folder().File(L"taken.log");
            ASSERT_TRUE(CreateDirectoryW(name.c_str(), nullptr));
        }
        harness.SetLogName(name);
        harness.Block().SqlText = L"SELECT 1";
        EXPECT_EQ(0, harness.Request(3));
        EXPECT_EQ(0, harness.Request(21));
        EXPECT_EQ(0, harness.Request(219));
        EXPECT_EQ((std::vector<uint32_t>{3, 21, 219}), harness.DriverCalls());
        EXPECT_EQ(c.boxes, harness.MessageBoxCount());
        if (c.boxes) {
            EXPECT_EQ(L"Error creating/opening the specified trace file", harness.LastMessageText());
            EXPECT_EQ(L"Error", harness.LastMessageCaption());
        }
    }
}

// QXTRA.dll's log writes fail while g_diskFull is set, as on a full drive.
bool g_diskFull = false;
LONG WINAPI FullDiskNtWrite(HANDLE file, HANDLE event, void* apc, void* context, void* status, const void* bytes,
                            ULONG count, LARGE_INTEGER* offset, ULONG* key) {
    if (g_diskFull) return LONG(0xC000007F);  // STATUS_DISK_FULL
    return LogWriteHook::Real()(file, event, apc, context, status, bytes, count, offset, key);
}

TEST(BadLogTest, FullDiskLosesTheRequestsTextAndTheTraceGoesOn) {
    LogWriteHook full(TraceHarness::TraceModule(), &FullDiskNtWrite);
    ASSERT_TRUE(full.Installed());
    TraceHarness harness;
    harness.SetOption(L"Timing", 0);
    harness.SetOption(L"SumTiming", 0);
    harness.Request(1);
    const std::wstring before = harness.Log();
    g_diskFull = true;
    harness.Request(1);
    harness.Request(2);
    g_diskFull = false;
    harness.Request(1);
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 2, 1}), harness.DriverCalls());
    EXPECT_EQ(before + L"\r\n" + harness.Prefix() + L"COMMIT:", harness.Log());
    EXPECT_EQ(0, harness.MessageBoxCount());
}

}  // namespace
