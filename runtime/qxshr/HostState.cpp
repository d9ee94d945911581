// What the host tells its libraries about itself: whether dialogs may be
// shown, whether the deployment is hosted, the host's init folder, and the
// modal dialogs themselves. Relies on HostApi.h, SettingsStore.h, WideText.h.
#include <windows.h>
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
#include "runtime/qxshr/SettingsStore.h"

INT_PTR HostDialogBox(HINSTANCE instance, int32_t dialogId, HWND owner, DLGPROC procedure,
                      LPARAM parameter) {
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(dialogId), owner, procedure, parameter);
}

// The host suppresses dialogs as a whole (unattended runs, tests), so the
// command does not change the answer.
int32_t HostDialogSuppressed(uint32_t) { return CurrentSettings().DialogsSuppressed ? 1 : 0; }

int32_t HostIsHosted(void) { return CurrentSettings().Hosted ? 1 : 0; }

// Only the "InitPath" entry is known; any other name is unset.
int32_t HostGetInitPath(const wchar_t* name, wchar_t* buffer, int32_t capacity, int32_t) {
    if (!buffer || capacity <= 0) return 0;
    buffer[0] = L'\0';
    if (!name || !EqualNoCase(name, L"InitPath", sizeof "InitPath")) return 0;
    CopyBounded(buffer, size_t(capacity), CurrentSettings().InitPath.c_str());
    return int32_t(TextLength(buffer));
}
