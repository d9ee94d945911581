// Replaces a module's import of a platform function, so that a test can
// watch or drive what the code under test gets from the platform (a message
// box, a counter reading) without any seam in that code.
#pragma once
#include <windows.h>

class IatHook {
public:
    // Patches module's import of function from dll ("KERNEL32.dll", case
    // ignored). Installed() is false when the module has no such import.
    // With an ordinal, an import bound by that export number matches too (the
    // trace module binds QXSHR by ordinal; a program that also links QXSHR by
    // name may bind either way).
    IatHook(HMODULE module, const char* dll, const char* function, void* replacement, WORD ordinal = 0);
    ~IatHook();
    IatHook(const IatHook&) = delete;
    IatHook& operator=(const IatHook&) = delete;
    bool Installed() const { return slot_ != nullptr; }
    void* Original() const { return original_; }

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};
