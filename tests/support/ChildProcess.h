// Child processes of a test that end when the test program ends, however it
// ends (a failed assertion, a ctest timeout, a kill), so that no child is
// left waiting for a signal from a parent that is gone.
#pragma once
#include <windows.h>
#include <string>

// CreateProcessW with these arguments, the child started inside a job of
// this process that ends every process in it when this process's handle to
// it closes. False, with nothing left running, when the child could not be
// started or put in the job.
bool StartChildProcess(const std::wstring& program, std::wstring command, bool inheritHandles,
                       const wchar_t* folder, STARTUPINFOW* startup, PROCESS_INFORMATION* info);

// Waits at most timeoutMs for the child; one that has not ended by then is
// ended with code 99. Gives the exit code and closes the child's handles.
DWORD FinishChildProcess(PROCESS_INFORMATION& info, DWORD timeoutMs);
