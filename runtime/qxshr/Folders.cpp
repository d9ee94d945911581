// Host folders and screen space: the user's special folders and the work
// area of the monitor that holds a window. Relies on HostApi.h, WideText.h
// and the shell's folder call.
#include <windows.h>
#include <shlobj.h>
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

int32_t HostGetFolderPath(int32_t folderId, wchar_t* buffer, int32_t capacity, int32_t create,
                          int32_t) {
    if (!buffer || capacity <= 0) return 0;
    buffer[0] = L'\0';
    wchar_t path[MAX_PATH];
    int csidl = folderId | (create == 1 ? CSIDL_FLAG_CREATE : 0);
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return 0;
    CopyBounded(buffer, size_t(capacity), path);
    return int32_t(TextLength(buffer));
}

int32_t HostGetWorkArea(const RECT* window, RECT* workArea) {
    if (!window || !workArea) return 0;
    HMONITOR monitor = MonitorFromRect(window, MONITOR_DEFAULTTONEAREST);
    if (!monitor) return 0;
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return 0;
    *workArea = info.rcWork;
    return 1;
}
