// The runtime's registry-key object over a key of the Windows registry, and
// HostRegOpenKey. Opening never creates a key, so a reader can tell a missing
// key from an empty one. A configured registry root stands in for
// HKEY_CURRENT_USER, which lets tests keep their values apart. Relies on
// HostApi.h and SettingsStore.h.
#include <windows.h>
#include <new>
#include <string>
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/SettingsStore.h"

namespace {

// Win32 error codes are positive, so a raw one would pass a test for negative results; the
// conversion makes ERROR_FILE_NOT_FOUND (2) into 0x80070002, which is negative as an int32_t.
int32_t Win32Status(LONG error) { return error == ERROR_SUCCESS ? 0 : int32_t(HRESULT_FROM_WIN32(error)); }

// The text of a name object; a null object names the key's default value.
const wchar_t* NameText(HostString* name) {
    const wchar_t* text = nullptr;
    // A failed GetText counts as no name. The text still belongs to the name object, so it must be
    // used before that object is released.
    if (name && name->GetText(&text) < 0) text = nullptr;
    return text;
}

// Declared ahead because CreateSubKey needs it, while its body needs the complete class.
int32_t WrapKey(HKEY handle, HostRegistryKey** key);

// Owns its registry handle and lives in HostAlloc memory, so it must end through Release and not
// through delete.
class RegistryKeyObject final : public HostRegistryKey {
public:
    explicit RegistryKeyObject(HKEY handle) : handle_(handle) {}

    int32_t Release() override {
        // There is no reference count: one Release ends the object. The handle is closed first,
        // while the member can still be read.
        RegCloseKey(handle_);
        this->~RegistryKeyObject();
        HostFree(this);
        return 0;
    }

    int32_t CreateSubKey(HostString* name, uint32_t access, HostRegistryKey** key) override {
        if (!key) return E_POINTER;
        *key = nullptr;
        const wchar_t* text = NameText(name);
        // Unlike the value methods, which take a null name as the default value, a subkey needs a
        // name.
        if (!text) return E_INVALIDARG;
        HKEY created = nullptr;
        // An existing key is opened instead of created, and the caller is not told which happened.
        LONG error = RegCreateKeyExW(handle_, text, 0, nullptr, 0, access, nullptr, &created, nullptr);
        if (error != ERROR_SUCCESS) return Win32Status(error);
        return WrapKey(created, key);
    }

    int32_t SetStringValue(HostString* name, HostString* value) override {
        const wchar_t* text = NameText(value);
        if (!text) return E_INVALIDARG;
        // The size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
        DWORD bytes = DWORD((wcslen(text) + 1) * sizeof(wchar_t));
        return Win32Status(RegSetValueExW(handle_, NameText(name), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(text), bytes));
    }

    int32_t SetNumberValue(HostString* name, int32_t value) override {
        // The bit pattern is kept, so -1 is stored as 0xFFFFFFFF and QueryNumberValue casts it
        // back to -1.
        DWORD number = DWORD(value);
        return Win32Status(RegSetValueExW(handle_, NameText(name), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&number), sizeof number));
    }

    int32_t QueryStringValue(HostString* name, HostString** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        const wchar_t* valueName = NameText(name);
        DWORD type = 0, bytes = 0;
        // Without a data buffer this call only fetches the type and the size.
        LONG error = RegQueryValueExW(handle_, valueName, nullptr, &type, nullptr, &bytes);
        if (error != ERROR_SUCCESS) return Win32Status(error);
        if (type != REG_SZ && type != REG_EXPAND_SZ) return Win32Status(ERROR_DATATYPE_MISMATCH);
        // A stored text need not carry its terminator; room for one is added.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        // On entry bytes still limits the write to the size first reported; a value that has grown
        // since then fails with ERROR_MORE_DATA.
        error = RegQueryValueExW(handle_, valueName, nullptr, &type,
                                 reinterpret_cast<BYTE*>(&text[0]), &bytes);
        if (error != ERROR_SUCCESS) return Win32Status(error);
        // Tested again because the value may have been replaced between the two calls.
        if (type != REG_SZ && type != REG_EXPAND_SZ) return Win32Status(ERROR_DATATYPE_MISMATCH);
        // A stored terminator may still be counted here; HostStringCreate stops at the first one.
        // REG_EXPAND_SZ text is returned with its variables unexpanded.
        text.resize(bytes / sizeof(wchar_t));
        return HostStringCreate(text.c_str(), value);
    }

    int32_t QueryNumberValue(HostString* name, int32_t* value) override {
        if (!value) return E_POINTER;
        DWORD type = 0, number = 0, bytes = sizeof number;
        LONG error = RegQueryValueExW(handle_, NameText(name), nullptr, &type,
                                      reinterpret_cast<BYTE*>(&number), &bytes);
        // Data longer than four bytes is no DWORD, whatever its type. Shorter or equal data, such
        // as the four-byte text "a", is caught by the type and size test below.
        if (error == ERROR_MORE_DATA) return Win32Status(ERROR_DATATYPE_MISMATCH);
        if (error != ERROR_SUCCESS) return Win32Status(error);
        if (type != REG_DWORD || bytes != sizeof number) return Win32Status(ERROR_DATATYPE_MISMATCH);
        *value = int32_t(number);
        return 0;
    }

private:
    HKEY handle_;
};

// Takes over the handle: on success the object closes it in Release, on failure it is closed here,
// so callers never close it themselves.
int32_t WrapKey(HKEY handle, HostRegistryKey** key) {
    void* memory = HostAlloc(sizeof(RegistryKeyObject));
    if (!memory) {
        RegCloseKey(handle);
        return E_OUTOFMEMORY;
    }
    *key = new (memory) RegistryKeyObject(handle);
    return 0;
}

}  // namespace

int32_t HostRegOpenKey(HKEY root, HostString* path, uint32_t access, HostRegistryKey** key) {
    if (!key) return E_POINTER;
    *key = nullptr;
    std::wstring subKey;
    if (const wchar_t* text = NameText(path)) subKey = text;
    if (root == HKEY_CURRENT_USER) {
        std::wstring standIn = CurrentSettings().RegistryRoot;
        if (!standIn.empty())
            subKey = subKey.empty() ? standIn : standIn + L"\\" + subKey;
    }
    HKEY opened = nullptr;
    LONG error = RegOpenKeyExW(root, subKey.c_str(), 0, access, &opened);
    if (error != ERROR_SUCCESS) return Win32Status(error);
    return WrapKey(opened, key);
}
