// The driving side of the dialog tests: window lookup and control access
// through the ordinary window messages, and screenshots through
// ImageMagick's import, started as a program of the host system.
#include "tests/dialogs/DialogDriver.h"
#include <atomic>
#include <cstdio>
#include <thread>

namespace {
constexpr DWORD kPollMs = 20;
}

HWND WaitForWindow(const wchar_t* caption, DWORD timeoutMs) {
    for (DWORD waited = 0; waited <= timeoutMs; waited += kPollMs) {
        HWND window = FindWindowW(nullptr, caption);
        if (window && IsWindowVisible(window)) return window;
        Sleep(kPollMs);
    }
    return nullptr;
}

bool WaitUntilGone(HWND window, DWORD timeoutMs) {
    for (DWORD waited = 0; waited <= timeoutMs; waited += kPollMs) {
        if (!IsWindow(window)) return true;
        Sleep(kPollMs);
    }
    return false;
}

std::wstring WindowText(HWND window) {
    int n = GetWindowTextLengthW(window);
    if (n <= 0) return L"";
    std::wstring text(size_t(n) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(window, &text[0], n + 1)));
    return text;
}

std::wstring ItemText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }

bool IsChecked(HWND dialog, int id) {
    return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

RECT ScreenRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

std::wstring ChildTexts(HWND dialog, int id, const wchar_t* separator) {
    std::wstring texts;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(child) != id) continue;
        if (!texts.empty()) texts += separator;
        texts += WindowText(child);
    }
    return texts;
}

void Click(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void Type(HWND dialog, int id, const std::wstring& text) {
    HWND field = GetDlgItem(dialog, id);
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void PressEscape(HWND dialog) {
    HWND focus = GetDlgItem(dialog, 1);
    PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // A sent message is handled before posted ones; give the modal loop the
    // time to take the posted key and to end the dialog if it were going to.
    Sleep(300);
    SendMessageW(dialog, WM_NULL, 0, 0);
}

// The size of a file, -1 while it does not exist.
LONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (LONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void SaveScreenshot(HWND window, const char* name) {
    RECT r = ScreenRect(window);
    // Let the dialog paint before the picture is taken.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    Sleep(200);
    char unixPath[512];
    snprintf(unixPath, sizeof unixPath, "%s/%s.png", QX_SCREENSHOT_UNIX_DIR, name);
    // The host system's folders are drive Z: under Wine.
    std::wstring winePath = L"Z:";
    for (const char* c = unixPath; *c; ++c) winePath += wchar_t(*c == '/' ? '\\' : *c);
    DeleteFileW(winePath.c_str());

    char command[1024];
    snprintf(command, sizeof command,
             "start.exe /unix /usr/bin/import -window root -crop %ldx%ld+%ld+%ld +repage %s",
             r.right - r.left, r.bottom - r.top, r.left, r.top, unixPath);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // start.exe does not wait for a program of the host system: the picture
    // is done when the file has stopped growing.
    LONGLONG last = -1;
    for (int waited = 0; waited < 10000; waited += 100) {
        Sleep(100);
        LONGLONG size = FileSize(winePath);
        if (size > 0 && size == last) return;
        last = size;
    }
}

void RunDriven(const std::function<void()>& modal, const std::function<void()>& drive) {
    std::atomic<bool> done{false};
    std::thread driver([&] {
        drive();
        // Close whatever is still open, innermost first, until the modal
        // side has returned.
        while (!done) {
            for (const wchar_t* caption : {L"Help for Database Trace", L"Database Trace"})
                if (HWND open = FindWindowW(nullptr, caption)) Click(open, 1);
            Sleep(100);
        }
    });
    modal();
    done = true;
    driver.join();
}
