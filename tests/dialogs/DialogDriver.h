// A person at the screen, for tests of real dialogs under a display: finds
// a dialog by its caption, reads its controls, types, clicks, presses
// Escape and takes a screenshot, all from a thread of its own while the
// code under test sits in the dialog's modal loop.
#pragma once
#include <windows.h>
#include <functional>
#include <string>

// The top-level window with this exact caption; null after timeoutMs.
HWND WaitForWindow(const wchar_t* caption, DWORD timeoutMs = 10000);
// True when the window is gone within timeoutMs.
bool WaitUntilGone(HWND window, DWORD timeoutMs = 10000);

std::wstring WindowText(HWND window);
std::wstring ItemText(HWND dialog, int id);
bool IsChecked(HWND dialog, int id);
RECT ScreenRect(HWND window);
// The child windows with this id, in template order.
std::wstring ChildTexts(HWND dialog, int id, const wchar_t* separator);

// Clicks are posted, as the mouse's are: a button that opens another modal
// dialog keeps its handler running until that dialog ends.
void Click(HWND dialog, int id);
void Type(HWND dialog, int id, const std::wstring& text);
// The Escape key in the focused control, and the cancel command it stands
// for; returns once the dialog has handled both.
void PressEscape(HWND dialog);

// A picture of the window as it is on the screen, into the build's
// screenshots folder as name.png.
void SaveScreenshot(HWND window, const char* name);

// Runs drive on a second thread while modal runs on this one (modal shows
// the dialog and returns when it ends). Whatever drive leaves open is
// closed with OK afterwards, so a failing test never hangs.
void RunDriven(const std::function<void()>& modal, const std::function<void()>& drive);
