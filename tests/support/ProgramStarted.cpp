// Tells the Wine wrapper (cmake/wine-run.sh.in) how far this test program
// got: "1" into the file named by QX_STARTED_MARK as its statics are
// constructed, "2" as they are destroyed on a normal exit. A failed run
// without the first mark ended inside Wine before the program started, and
// the wrapper may start it again. A run that reports success without the
// second mark was cut off: Wine ends every program of a prefix with status 0
// when its server goes away, in the middle of a test. Built into every test
// program.
#include <windows.h>

namespace {

void AppendMark(const wchar_t* path, const char* mark) {
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, mark, 1, &written, nullptr);
    CloseHandle(file);
}

struct StartedMark {
    wchar_t path[MAX_PATH] = {};
    StartedMark() {
        DWORD length = GetEnvironmentVariableW(L"QX_STARTED_MARK", path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            path[0] = L'\0';
            return;
        }
        // The marks are this program's own: a child it starts (a copy of
        // itself, say) must not write them.
        SetEnvironmentVariableW(L"QX_STARTED_MARK", nullptr);
        AppendMark(path, "1");
    }
    ~StartedMark() {
        if (path[0]) AppendMark(path, "2");
    }
};

const StartedMark mark;

}  // namespace
