// One LogWriteHook at a time per process: the replaced lookup and the
// replacement live in this file.
#include "tests/support/LogWriteHook.h"

namespace {
typedef FARPROC(WINAPI* Lookup)(HMODULE, LPCSTR);
Lookup g_realLookup = nullptr;
NtWriteCall g_replacement = nullptr;

FARPROC WINAPI ReplacingLookup(HMODULE module, LPCSTR name) {
    if (g_replacement && HIWORD(name) && lstrcmpA(name, "NtWriteFile") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(g_replacement));
    return g_realLookup(module, name);
}
}  // namespace

LogWriteHook::LogWriteHook(HMODULE module, NtWriteCall replacement)
    : lookup_(module, "KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&ReplacingLookup)) {
    g_realLookup = reinterpret_cast<Lookup>(lookup_.Original());
    g_replacement = replacement;
}

LogWriteHook::~LogWriteHook() { g_replacement = nullptr; }

NtWriteCall LogWriteHook::Real() {
    static NtWriteCall real = reinterpret_cast<NtWriteCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtWriteFile")));
    return real;
}
