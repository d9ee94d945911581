// The registry-key object over the real registry, isolated under a registry
// root of the test's own that stands in for HKEY_CURRENT_USER and is deleted
// afterwards.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "qxtra/host/HostApi.h"
#include "tests/qxshr/ScopedSettings.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr uint32_t AllAccess = 0xF003F;

// A HostString for the length of a statement or a test.
struct Name {
    // If the create fails, string stays null and the destructor has nothing to release. Use the
    // object in place: a copy would hold the same pointer and release it twice.
    explicit Name(const wchar_t* text) { HostStringCreate(text, &string); }
    ~Name() {
        if (string) string->Release();
    }
    HostString* string = nullptr;
};

// Redirects the host's HKEY_CURRENT_USER to a key made for one test, and compares heap blocks
// around the test body. Tests must release each key and string they get, or TearDown fails.
class RegistryRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        // The process id and the performance counter keep runs apart, whether side by side or one
        // after another.
        root_ = L"Software\\QXTRA-Tests\\qxshr-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(now.QuadPart);
        HKEY key = nullptr;
        // The root is created with the Windows call, which makes the levels above it too. A failed
        // ASSERT here keeps the test body from running.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        settings_.RegistryRoot = root_.c_str();
        QxshrConfigure(&settings_);
        // Taken after the configuration, so blocks it may hold do not count against the test.
        heapStart_ = QxshrHeapBlocks();
    }
    void TearDown() override {
        // Must stay ahead of the reconfiguration, so both counts are taken under the same
        // settings.
        EXPECT_EQ(QxshrHeapBlocks(), heapStart_) << "every object was released";
        QxshrConfigure(nullptr);
        // Windows calls are not redirected, so they need the full path under the real
        // HKEY_CURRENT_USER.
        RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, root_.c_str());
    }

    HostRegistryKey* Open(const wchar_t* path) {
        // Lives until the function returns, so the path string is given back here; the returned
        // key is the caller's to release.
        Name name(path);
        HostRegistryKey* key = nullptr;
        if (HostRegOpenKey(HKEY_CURRENT_USER, name.string, AllAccess, &key) < 0) {
            EXPECT_EQ(key, nullptr) << "a failed open gives no key";
        }
        return key;
    }

    // The value as the real registry holds it under the stand-in root.
    std::wstring RawText(const std::wstring& subKey, const wchar_t* value) {
        // Zeroed, so a missing value or one that is not REG_SZ comes back as an empty text.
        wchar_t text[260] = {};
        // The size is in bytes, not characters, and the call replaces it with the size it copied.
        DWORD bytes = sizeof text;
        RegGetValueW(HKEY_CURRENT_USER, (root_ + L"\\" + subKey).c_str(), value, RRF_RT_REG_SZ, nullptr,
                     text, &bytes);
        return text;
    }

    std::wstring root_;
    QxshrSettings settings_ = {};
    int64_t heapStart_ = 0;
};

}  // namespace

TEST_F(RegistryRootTest, OpeningAMissingKeyFailsAndCreatesNothing) {
    EXPECT_EQ(Open(L"Product\\DBTrace"), nullptr);
    HKEY raw = nullptr;
    // Looks for the parent, not for DBTrace: the failed open must not have created even the first
    // level of the path.
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, (root_ + L"\\Product").c_str(), 0, KEY_READ, &raw),
              ERROR_SUCCESS);
}

TEST_F(RegistryRootTest, ValuesWrittenUnderACreatedSubKeyReadBack) {
    HKEY raw = nullptr;
    // Product is made with the Windows call because opening through the host does not create a
    // key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (root_ + L"\\Product").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(raw);

    HostRegistryKey* product = Open(L"Product");
    ASSERT_NE(product, nullptr);
    HostRegistryKey* trace = nullptr;
    {
        // These strings are needed only for the calls in this block and are released at its end;
        // the two keys outlive it.
        Name dbTrace(L"DBTrace"), logName(L"LogFileName"), path(L"C:\\logs\\db.log"), timing(L"Timing");
        ASSERT_GE(product->CreateSubKey(dbTrace.string, 0x20006, &trace), 0);
        ASSERT_NE(trace, nullptr);
        EXPECT_GE(trace->SetStringValue(logName.string, path.string), 0);
        EXPECT_GE(trace->SetNumberValue(timing.string, -5), 0);
    }
    // Both keys are released before anything is read, so the values below come from the registry
    // and not from an object that still holds them.
    trace->Release();
    product->Release();
    EXPECT_EQ(RawText(L"Product\\DBTrace", L"LogFileName"), L"C:\\logs\\db.log")
        << "the stand-in root holds what HKEY_CURRENT_USER would";

    trace = Open(L"Product\\DBTrace");
    ASSERT_NE(trace, nullptr);
    // They are released when the test body ends, which is before TearDown counts the blocks.
    Name logName(L"LogFileName"), timing(L"Timing"), absent(L"Absent");
    HostString* text = nullptr;
    ASSERT_GE(trace->QueryStringValue(logName.string, &text), 0);
    const wchar_t* value = nullptr;
    text->GetText(&value);
    EXPECT_STREQ(value, L"C:\\logs\\db.log");
    // The string from a query belongs to the caller. Its text is compared before this release.
    text->Release();
    int32_t number = 0;
    EXPECT_GE(trace->QueryNumberValue(timing.string, &number), 0);
    // A negative number shows that the sign survives being stored and read back.
    EXPECT_EQ(number, -5);
    EXPECT_LT(trace->QueryNumberValue(absent.string, &number), 0);
    // text still holds the address of the released string here, so the null check below proves
    // that a failed query overwrites it.
    EXPECT_LT(trace->QueryStringValue(absent.string, &text), 0);
    EXPECT_EQ(text, nullptr);
    trace->Release();
}

TEST_F(RegistryRootTest, QueriesAcceptOnlyTheirOwnValueTypes) {
    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (root_ + L"\\Types").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    DWORD dword = 1;
    // Small enough for 32 bits, so the refusal expected below is due to the type and not to the
    // size.
    uint64_t qword = 1;
    // Expected back with %TEMP% still in it: the query returns the stored text and does not expand
    // it.
    const wchar_t expand[] = L"%TEMP%\\x.log";
    // The registry stores the bytes it is given, here six without a terminator, so the reader has
    // to end the text itself.
    const wchar_t unterminated[] = {L'a', L'b', L'c'};
    RegSetValueExW(raw, L"Dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword);
    RegSetValueExW(raw, L"Qword", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), sizeof qword);
    RegSetValueExW(raw, L"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof expand);
    RegSetValueExW(raw, L"Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated),
                   sizeof unterminated);
    RegCloseKey(raw);

    HostRegistryKey* key = Open(L"Types");
    ASSERT_NE(key, nullptr);
    struct {
        const wchar_t* Value;
        const wchar_t* Text;  // null: not a text
        bool IsNumber;
    } cases[] = {{L"Dword", nullptr, true},
                 {L"Qword", nullptr, false},
                 {L"Expand", L"%TEMP%\\x.log", false},
                 {L"Unterminated", L"abc", false}};
    // Each value is asked for both as a text and as a number, so a type accepted by the wrong
    // query shows up as well.
    for (const auto& c : cases) {
        Name name(c.Value);
        HostString* text = nullptr;
        int32_t status = key->QueryStringValue(name.string, &text);
        if (c.Text) {
            // ASSERT, because text is used right below and is only set on success.
            ASSERT_GE(status, 0) << Narrow(c.Value);
            const wchar_t* got = nullptr;
            text->GetText(&got);
            EXPECT_STREQ(got, c.Text);
            text->Release();
        } else {
            EXPECT_LT(status, 0) << Narrow(c.Value);
        }
        int32_t number = 0;
        EXPECT_EQ(key->QueryNumberValue(name.string, &number) >= 0, c.IsNumber) << Narrow(c.Value);
    }
    key->Release();
}

TEST_F(RegistryRootTest, OtherRootsAreNotRedirected) {
    Name software(L"Software");
    HostRegistryKey* key = nullptr;
    // The test root has no Software key, so a redirected open would fail. KEY_READ is enough and
    // does not need administrator rights.
    ASSERT_GE(HostRegOpenKey(HKEY_LOCAL_MACHINE, software.string, KEY_READ, &key), 0);
    key->Release();
}
