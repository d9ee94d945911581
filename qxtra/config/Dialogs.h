// The "Database Trace" options dialog and its help dialog.
#pragma once
#include <windows.h>
#include <cstdint>
#include "qxtra/state/TraceContext.h"

// Passed to the help dialog: where the options dialog stands, and the block.
struct HelpPlacement {
    HINSTANCE ModuleInstance;
    int32_t Left, Top, Right, Bottom;
    RequestBlock* Block;
};

extern "C" INT_PTR CALLBACK LaunchTraceProc(HWND window, UINT message, WPARAM first, LPARAM second);
extern "C" INT_PTR CALLBACK LaunchHelpProc(HWND window, UINT message, WPARAM first, LPARAM second);
void ApplyOptionsDialog(TraceContext* context, HWND dialog);

// Where the options dialog goes for a dialog of w x h in a work area.
POINT OptionsDialogPosition(const RECT& workArea, int32_t w, int32_t h);
