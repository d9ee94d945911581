// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/config/Dialogs.h"
extern "C" INT_PTR CALLBACK LaunchHelpProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
