// The system's own words for a Win32 error code, for qxrun's messages that
// name a file and why it could not be used.
#pragma once
#include <windows.h>
#include <string>

// The text for the code, without its line end and closing full stop.
std::wstring SystemReason(DWORD code);
// Why a file that could not be opened was refused: "it is a folder", or the
// system's text for the code.
std::wstring OpenFailureReason(const std::wstring& path, DWORD code);
