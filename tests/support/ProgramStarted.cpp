// Tells the Wine wrapper (cmake/wine-run.sh.in) that this test program got as
// far as its own code: a failed run without this mark ended inside Wine
// before the program started, and the wrapper may start it again. Built into
// every test program, so it runs as the program's statics are constructed.
#include <windows.h>

namespace {

struct StartedMark {
    StartedMark() {
        wchar_t path[MAX_PATH];
        DWORD length = GetEnvironmentVariableW(L"QX_STARTED_MARK", path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return;
        HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        WriteFile(file, "1", 1, &written, nullptr);
        CloseHandle(file);
    }
};

const StartedMark mark;

}  // namespace
