// Driver naming, entry lookup and runtime-module loading: every library is a
// full path inside the configured (or QXSHR.dll's own) folder, and a name
// that could leave that folder gives nothing.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "qxtra/host/HostApi.h"
#include "tests/qxshr/ScopedSettings.h"
#include "tests/support/TestFiles.h"

namespace {

std::wstring ModuleName(const wchar_t* driverName, int32_t* length = nullptr) {
    wchar_t buffer[300];
    wmemset(buffer, L'#', 300);
    int32_t n = HostDriverModuleName(0, 0, buffer, driverName, 0);
    if (length) *length = n;
    EXPECT_EQ(size_t(n), wcslen(buffer));
    return buffer;
}

std::wstring OwnFolderOf(const wchar_t* module) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(GetModuleHandleW(module), path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// The current directory for the length of a test.
struct ScopedCurrentDirectory {
    explicit ScopedCurrentDirectory(const std::wstring& folder) {
        GetCurrentDirectoryW(MAX_PATH, saved);
        SetCurrentDirectoryW(folder.c_str());
    }
    ~ScopedCurrentDirectory() { SetCurrentDirectoryW(saved); }
    wchar_t saved[MAX_PATH];
};

}  // namespace

TEST(DriverModuleName, NamesALibraryInTheDriverFolderOrNothing) {
    QxshrSettings settings = {};
    settings.DriverFolder = L"C:\\drivers";
    ScopedSettings scoped(settings);
    struct {
        const wchar_t* Name;
        const wchar_t* Expected;
    } cases[] = {
        {L"MOCK", L"C:\\drivers\\QXMOCK.dll"},
        {L"odbc", L"C:\\drivers\\QXodbc.dll"},
        {L"MY DRV", L"C:\\drivers\\QXMY DRV.dll"},
        {L"", L""},
        {nullptr, L""},
        {L"..", L""},
        {L"..\\..\\evil", L""},
        {L"sub\\MOCK", L""},
        {L"sub/MOCK", L""},
        {L"C:MOCK", L""},
        {L"a..b", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(ModuleName(c.Name), c.Expected) << (c.Name ? Narrow(c.Name) : "null");
}

TEST(DriverModuleName, NameThatDoesNotFitGivesNothingRatherThanACutPath) {
    QxshrSettings settings = {};
    settings.DriverFolder = L"C:\\drivers\\";  // a trailing separator is not doubled
    ScopedSettings scoped(settings);
    // "C:\drivers\" + "QX" + name + ".dll" is 17 characters around the name.
    std::wstring fits(299 - 17, L'N'), tooLong(300 - 17, L'N');
    int32_t length = 0;
    EXPECT_EQ(ModuleName(fits.c_str(), &length), L"C:\\drivers\\QX" + fits + L".dll");
    EXPECT_EQ(length, 299);
    EXPECT_EQ(ModuleName(tooLong.c_str(), &length), L"");
    EXPECT_EQ(length, 0);
}

TEST(DriverModuleName, DefaultsToQxshrsOwnFolderNotTheCurrentDirectory) {
    TempFolder elsewhere;
    ScopedCurrentDirectory cwd(elsewhere.Path());
    QxshrConfigure(nullptr);
    SetEnvironmentVariableW(L"QXSHR_DRIVERDIR", nullptr);
    EXPECT_EQ(ModuleName(L"MOCK"), OwnFolderOf(L"QXSHR.dll") + L"\\QXMOCK.dll");
}

TEST(DriverEntry, FoundOnlyInADriverLibrary) {
    QxshrConfigure(nullptr);
    std::wstring name = ModuleName(L"MOCK");
    HMODULE mock = LoadLibraryW(name.c_str());
    ASSERT_NE(mock, nullptr) << Narrow(name);
    EXPECT_NE(HostDriverEntry(name.c_str(), mock), nullptr);
    EXPECT_EQ(HostDriverEntry(L"QXSHR.dll", GetModuleHandleW(L"QXSHR.dll")), nullptr);
    EXPECT_EQ(HostDriverEntry(name.c_str(), nullptr), nullptr);
    FreeLibrary(mock);
}

TEST(RuntimeModule, LoadsOnlyFromTheRuntimeFolder) {
    // A library that exists beside QXSHR.dll: found there by default.
    QxshrConfigure(nullptr);
    SetEnvironmentVariableW(L"QXSHR_RUNTIMEDIR", nullptr);
    uint32_t flags = 0;
    HMODULE module = HostLoadRuntimeModule(L"QXMOCK.dll", &flags);
    ASSERT_NE(module, nullptr);
    HostFreeRuntimeModule(module, flags);

    // Paths that lead out of the folder are refused even when the file exists.
    EXPECT_EQ(HostLoadRuntimeModule(L"C:\\windows\\system32\\kernel32.dll", &flags), nullptr);
    EXPECT_EQ(HostLoadRuntimeModule(L"..\\bin\\QXMOCK.dll", &flags), nullptr);
    EXPECT_EQ(HostLoadRuntimeModule(L"", &flags), nullptr);

    // A configured folder is the only place looked at: no fallback to
    // QXSHR.dll's folder, the current directory or the search path.
    TempFolder empty;
    QxshrSettings settings = {};
    settings.RuntimeFolder = empty.Path().c_str();
    ScopedSettings scoped(settings);
    ScopedCurrentDirectory cwd(OwnFolderOf(L"QXSHR.dll"));
    EXPECT_EQ(HostLoadRuntimeModule(L"QXMOCK.dll", &flags), nullptr);
    HostFreeRuntimeModule(nullptr, flags);
}
