// Lets a test count every byte of a rolled log: the files that the roll
// removes are moved into a folder instead, through a hook on the trace
// module's import of DeleteFileW.
#pragma once
#include <windows.h>
#include <string>
#include "tests/support/IatHook.h"

class MoveAsideRemovals {
public:
    // Files that module removes while this lives go into folder (made here).
    MoveAsideRemovals(HMODULE module, const std::wstring& folder);
    bool Installed() const { return hook_.Installed(); }

private:
    IatHook hook_;
};
