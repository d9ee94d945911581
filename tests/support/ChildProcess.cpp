// Starts test children inside one kill-on-close job per test program.
#include "tests/support/ChildProcess.h"

namespace {

// The job lives as long as the program: its one handle is never closed, so
// the system closes it when the program ends, and that ends the children.
HANDLE ChildJob() {
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (!made) return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(made);
            return HANDLE(nullptr);
        }
        return made;
    }();
    return job;
}

}  // namespace

bool StartChildProcess(const std::wstring& program, std::wstring command, bool inheritHandles,
                       const wchar_t* folder, STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
    *info = {};
    HANDLE job = ChildJob();
    if (!job) return false;
    // Suspended until it is in the job, so that nothing it starts escapes it.
    if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, inheritHandles, CREATE_SUSPENDED, nullptr,
                        folder, startup, info))
        return false;
    if (!AssignProcessToJobObject(job, info->hProcess) || ResumeThread(info->hThread) == DWORD(-1)) {
        TerminateProcess(info->hProcess, 99);
        WaitForSingleObject(info->hProcess, 10000);
        CloseHandle(info->hThread);
        CloseHandle(info->hProcess);
        *info = {};
        return false;
    }
    return true;
}

DWORD FinishChildProcess(PROCESS_INFORMATION& info, DWORD timeoutMs) {
    DWORD code = 99;
    if (WaitForSingleObject(info.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(info.hProcess, &code);
    } else {
        TerminateProcess(info.hProcess, 99);
        WaitForSingleObject(info.hProcess, 10000);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    info = {};
    return code;
}
