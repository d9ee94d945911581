// Driver naming and lookup, and the loading of runtime-host modules. Every
// library is named by a full path inside a configured folder (by default
// QXSHR.dll's own), and a name that could step out of that folder gives no
// path at all, so a DBMS text can never make the process load a library from
// the current directory or from anywhere else. Relies on HostApi.h,
// SettingsStore.h and WideText.h.
#include <windows.h>
#include <cwchar>
#include <string>
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
#include "runtime/qxshr/SettingsStore.h"

namespace {

constexpr size_t DriverNameChars = 300;

// A library name is one plain file name: not empty, no folder separator, no
// drive and no parent step.
bool IsPlainFileName(const wchar_t* name) {
    if (!IsPresent(name)) return false;
    if (wcspbrk(name, L"\\/:")) return false;
    return wcsstr(name, L"..") == nullptr;
}

// The folder QXSHR.dll was loaded from, without a trailing separator.
std::wstring OwnFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnFolder), &self))
        return std::wstring();
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return std::wstring();
    std::wstring folder(path, n);
    size_t cut = folder.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : folder.substr(0, cut);
}

// folder + "\" + file; empty when there is no folder to put it in.
std::wstring PathInFolder(std::wstring folder, const std::wstring& file) {
    if (folder.empty()) folder = OwnFolder();
    if (folder.empty()) return std::wstring();
    wchar_t last = folder.back();
    if (last != L'\\' && last != L'/') folder += L'\\';
    return folder + file;
}

}  // namespace

// A name too long for the buffer gives no path: a cut path would name some
// other file.
int32_t HostDriverModuleName(uint64_t, uint32_t, wchar_t* buffer, const wchar_t* driverName,
                             int32_t) {
    if (!buffer) return 0;
    buffer[0] = L'\0';
    if (!IsPlainFileName(driverName)) return 0;
    std::wstring path = PathInFolder(CurrentSettings().DriverFolder,
                                     L"QX" + std::wstring(driverName) + L".dll");
    if (path.empty() || path.size() >= DriverNameChars) return 0;
    CopyBounded(buffer, DriverNameChars, path.c_str());
    return int32_t(path.size());
}

DriverEntry HostDriverEntry(const wchar_t*, HMODULE module) {
    if (!module) return nullptr;
    return reinterpret_cast<DriverEntry>(
        reinterpret_cast<void*>(GetProcAddress(module, "QXDriverEntry")));
}

HMODULE HostLoadRuntimeModule(const wchar_t* fileName, const uint32_t*) {
    if (!IsPlainFileName(fileName)) return nullptr;
    std::wstring path = PathInFolder(CurrentSettings().RuntimeFolder, fileName);
    if (path.empty()) return nullptr;
    return LoadLibraryW(path.c_str());
}

void HostFreeRuntimeModule(HMODULE module, uint32_t) {
    if (module) FreeLibrary(module);
}
