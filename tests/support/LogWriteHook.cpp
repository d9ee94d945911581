// One LogWriteHook at a time per process: the replaced lookup and the
// replacement live in this file.
#include "tests/support/LogWriteHook.h"

namespace {
typedef FARPROC(WINAPI* Lookup)(HMODULE, LPCSTR);
Lookup g_realLookup = nullptr;
NtWriteCall g_replacement = nullptr;
NtWriteCall g_real = nullptr;

FARPROC WINAPI ReplacingLookup(HMODULE module, LPCSTR name) {
    if (g_replacement && HIWORD(name) && lstrcmpA(name, "NtWriteFile") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(g_replacement));
    return g_realLookup(module, name);
}
}  // namespace

LogWriteHook::LogWriteHook(HMODULE module, NtWriteCall replacement)
    : lookup_(module, "KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&ReplacingLookup)) {
    g_realLookup = reinterpret_cast<Lookup>(lookup_.Original());
    // Looked up past the hook: the hooked module may be this program itself.
    Lookup lookup = g_realLookup ? g_realLookup : &GetProcAddress;
    g_real = reinterpret_cast<NtWriteCall>(
        reinterpret_cast<void*>(lookup(GetModuleHandleW(L"ntdll.dll"), "NtWriteFile")));
    g_replacement = replacement;
}

LogWriteHook::~LogWriteHook() { g_replacement = nullptr; }

NtWriteCall LogWriteHook::Real() { return g_real; }
