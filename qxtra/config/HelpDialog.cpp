// The "Help for Database Trace" dialog (resource 105), opened beside the
// options dialog: a fixed explanation of the options around the full
// registry path of the running product's options key.
// Relies on the module's strings 106 and 107, the product key of
// TraceOptions.h and the bounded text helpers.
#include "qxtra/config/Dialogs.h"
#include "qxtra/config/TraceOptions.h"
#include "qxtra/config/resource.h"
#include "qxtra/host/WideText.h"

namespace {

constexpr size_t kHelpTextChars = 2000;
constexpr size_t kHelpTailChars = 500;

void LoadText(HINSTANCE instance, UINT id, wchar_t* buffer, size_t capacity) {
    if (LoadStringW(instance, id, buffer, int(capacity)) <= 0) buffer[0] = L'\0';
}

void ShowHelp(const HelpPlacement* placement, HWND dialog) {
    // The last sentence of string 106 runs on into the key's path and the
    // first paragraph of string 107.
    wchar_t text[kHelpTextChars];
    LoadText(placement->ModuleInstance, IDS_HELP_TEXT_1, text, kHelpTextChars);
    AppendBounded(text, kHelpTextChars, L"HKEY_CURRENT_USER\\");
    AppendBounded(text, kHelpTextChars,
                  ProductKey(placement->Block ? placement->Block->ProductFlags : 0));
    wchar_t tail[kHelpTailChars];
    LoadText(placement->ModuleInstance, IDS_HELP_TEXT_2, tail, kHelpTailChars);
    AppendBounded(text, kHelpTextChars, tail);
    SetDlgItemTextW(dialog, IDC_HELPTEXT, text);
    SetWindowPos(dialog, nullptr, placement->Right + 2, placement->Top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

extern "C" INT_PTR CALLBACK LaunchHelpProc(HWND window, UINT message, WPARAM first, LPARAM second) {
    if (message == WM_INITDIALOG) {
        if (auto* placement = reinterpret_cast<const HelpPlacement*>(second))
            ShowHelp(placement, window);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(first) == IDC_OK) {
        EndDialog(window, 1);
        return FALSE;
    }
    // Cancel (the Escape key) included: OK is the only way out.
    return FALSE;
}
