// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/config/Dialogs.h"
extern "C" INT_PTR CALLBACK LaunchTraceProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
void ApplyOptionsDialog(TraceContext*, HWND) {}
POINT OptionsDialogPosition(const RECT&, int32_t, int32_t) { return POINT{0, 0}; }
