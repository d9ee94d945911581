// The trace options read from the current user's registry: defaults when
// nothing is stored, the switches as stored, the key chosen by the product
// flags, the log path rule, and the hosted deployment that never looks at
// the registry. Each test has its own registry subtree and init folder
// (TraceHarness), and calls the module's code linked into this program.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <string>
#include <vector>
#include "qxtra/config/TraceOptions.h"
#include "qxtra/host/HostApi.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceHarness.h"

namespace {

class RegistryOptionsTest : public ::testing::Test {
protected:
    RegistryOptionsTest() {
        context_.Block = &harness_.Block();
        context_.ShowBindings = 1;
        context_.FetchBuffers = 1;
        context_.Timing = 1;
        context_.ShowDBINames = 0;
        context_.SumTiming = 1;
        context_.ShowDialog = 1;
        context_.OptionsSource = -1;
    }
    ~RegistryOptionsTest() override {
        if (context_.LogFileName) HostFree(context_.LogFileName);
        if (context_.LogDirectory) HostFree(context_.LogDirectory);
    }

    std::wstring InitFolder() const { return harness_.Folder().Path(); }
    // The log name that a fresh context reads from the registry.
    std::wstring FreshLogName() {
        TraceContext context{};
        context.Block = &harness_.Block();
        context.OptionsSource = 0;
        ReadTraceOptions(&context);
        std::wstring name = context.LogFileName ? context.LogFileName : L"<none>";
        if (context.LogFileName) HostFree(context.LogFileName);
        if (context.LogDirectory) HostFree(context.LogDirectory);
        return name;
    }
    std::wstring LogName() const { return context_.LogFileName ? context_.LogFileName : L"<none>"; }
    // ShowBindings, FetchBuffers, Timing, ShowDBINames, SumTiming, ShowDialog.
    std::vector<uint32_t> Switches() const {
        return {context_.ShowBindings, context_.FetchBuffers, context_.Timing,
                context_.ShowDBINames, context_.SumTiming,    context_.ShowDialog};
    }

    // Stores a 32-bit value under the given product key's DBTrace key.
    void SetNumber(const std::wstring& productKey, const wchar_t* name, DWORD value) {
        std::wstring path = harness_.RegistryRoot() + L"\\" + productKey + L"\\DBTrace";
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }

    TraceHarness harness_;
    TraceContext context_{};
};

TEST_F(RegistryOptionsTest, NoKeyKeepsTheDefaultsAndLogsToTheInitFolder) {
    ReadTraceOptions(&context_);
    EXPECT_EQ(0, context_.OptionsSource);
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, 0, 1, 1}), Switches());
    EXPECT_EQ(InitFolder() + L"\\dbtrace.log", LogName());
}

TEST_F(RegistryOptionsTest, SwitchesHoldTheStoredNumbersUnchanged) {
    harness_.SetOption(L"ShowBindings", 0);
    harness_.SetOption(L"Timing", 7);
    harness_.SetOption(L"SumTiming", 0);
    harness_.SetOption(L"ShowDBINames", 1);
    harness_.SetOption(L"FetchBuffers", 0);
    harness_.SetOption(L"ShowDialog", 0);
    ReadTraceOptions(&context_);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 7, 1, 0, 0}), Switches());
}

TEST_F(RegistryOptionsTest, ProductFlagsChooseTheKey) {
    // Each product key holds its own Timing value, so the value read tells
    // which key was opened.
    SetNumber(L"Software\\Halvane\\Kovarin\\25.0", L"Timing", 10);
    SetNumber(L"Software\\Halvane\\TessellonDesigner\\3.0", L"Timing", 11);
    SetNumber(L"Software\\Halvane\\Velmora\\25.0", L"Timing", 12);
    struct Case {
        uint32_t flags;
        const wchar_t* key;
        uint32_t timing;
    };
    const Case cases[] = {
        {0x4 | 0x8, L"Software\\Halvane\\Kovarin\\25.0", 10},
        {0x2, L"Software\\Halvane\\Kovarin\\25.0", 10},
        {0x8, L"Software\\Halvane\\TessellonDesigner\\3.0", 11},
        {0x1, L"Software\\Halvane\\Velmora\\25.0", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_STREQ(c.key, ProductKey(c.flags));
        harness_.Block().ProductFlags = c.flags;
        context_.Timing = 1;
        ReadTraceOptions(&context_);
        EXPECT_EQ(c.timing, context_.Timing);
    }
}

TEST_F(RegistryOptionsTest, StoredLogNameFollowsThePathRule) {
    struct Case {
        const char* what;
        const wchar_t* initSuffix;   // appended to the init folder
        std::wstring stored;
        std::wstring expected;       // after the init folder
    };
    const Case cases[] = {
        {"bare name", L"", L"mine.log", L"\\mine.log"},
        {"empty name is absent", L"", L"", L"\\dbtrace.log"},
        {"name starting with a backslash", L"", L"\\sub\\x.log", L"\\sub\\x.log"},
        {"relative folder", L"", L"sub\\x.log", L"\\sub\\x.log"},
        {"forward slashes are not a full path", L"", L"C:/a/b.log", L"\\C:/a/b.log"},
        {"folder ending in a backslash", L"\\", L"mine.log", L"\\mine.log"},
        {"default under a folder ending in a backslash", L"\\", L"", L"\\dbtrace.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring init = InitFolder() + c.initSuffix;
        harness_.Settings().InitPath = init.c_str();
        harness_.ApplySettings();
        harness_.SetLogName(c.stored);
        EXPECT_EQ(InitFolder() + c.expected, FreshLogName());
    }
}

// A host without an init folder keeps its logs in the user's local
// application data folder.
TEST_F(RegistryOptionsTest, WithoutInitFolderTheLogGoesToLocalApplicationData) {
    harness_.Settings().InitPath = nullptr;
    harness_.ApplySettings();
    wchar_t folder[MAX_PATH] = L"";
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder));
    for (const wchar_t* stored : {L"", L"mine.log"}) {
        harness_.SetLogName(stored);
        EXPECT_EQ(std::wstring(folder) + L"\\" + (stored[0] ? stored : L"dbtrace.log"), FreshLogName());
    }
}

TEST_F(RegistryOptionsTest, FullPathStaysAsStored) {
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring full = std::wstring(current) + L"\\elsewhere\\full.log";
    std::wstring lower = full;
    lower[0] = wchar_t(towlower(lower[0]));
    for (const std::wstring& name : {full, lower}) {
        SCOPED_TRACE(Narrow(name));
        harness_.SetLogName(name);
        EXPECT_EQ(name, FreshLogName());
    }
}

TEST_F(RegistryOptionsTest, SecondReadGivesTheSameResolvedPath) {
    harness_.SetLogName(L"again.log");
    ReadTraceOptions(&context_);
    std::wstring first = LogName();
    wchar_t* buffer = context_.LogFileName;
    ReadTraceOptions(&context_);
    EXPECT_EQ(InitFolder() + L"\\again.log", first);
    EXPECT_EQ(first, LogName());
    EXPECT_EQ(buffer, context_.LogFileName);
    EXPECT_EQ(0, context_.OptionsSource);
}

TEST_F(RegistryOptionsTest, HostedDeploymentNeverReadsTheRegistry) {
    harness_.SetOption(L"Timing", 0);
    harness_.SetLogName(L"registry.log");
    TempFolder noRuntime;  // the hosted provider's module is not there
    harness_.Settings().Hosted = 1;
    harness_.Settings().RuntimeFolder = noRuntime.Path().c_str();
    harness_.ApplySettings();
    ReadTraceOptions(&context_);
    EXPECT_EQ(-1, context_.OptionsSource);
    EXPECT_EQ(1u, context_.Timing);
    EXPECT_EQ(nullptr, context_.LogFileName);
}

}  // namespace
