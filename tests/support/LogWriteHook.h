// The log sink's positional write, replaced for a test. The sink takes
// NtWriteFile from ntdll through GetProcAddress when a log opens, so the
// hook sits on a module's import of GetProcAddress and hands out the
// replacement for that one name.
#pragma once
#include <windows.h>
#include "tests/support/IatHook.h"

typedef LONG(WINAPI* NtWriteCall)(HANDLE file, HANDLE event, void* apc, void* context, void* status,
                                  const void* bytes, ULONG count, LARGE_INTEGER* offset, ULONG* key);

class LogWriteHook {
public:
    // Sinks in module (QXTRA.dll, or the test program for sinks linked into
    // it) that open a log while the hook lives write through replacement.
    LogWriteHook(HMODULE module, NtWriteCall replacement);
    ~LogWriteHook();
    bool Installed() const { return lookup_.Installed(); }
    // The platform's NtWriteFile, for a replacement that passes writes on
    // (set while a hook lives).
    static NtWriteCall Real();

private:
    IatHook lookup_;
};
