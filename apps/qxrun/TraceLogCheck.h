// Whether the trace of a qxrun run can write its log. The trace itself
// reports a log it cannot open only in a message box, which a command-line
// run does not show: qxrun checks the log before the run and again after
// it, so that a lost log is said, never a run that merely looks traced.
#pragma once
#include <string>

// The full path of the log that the trace of this run writes: the --log
// file, else the profile's DBTrace LogFileName (the host runtime must know
// the profile already); empty when the registry decides.
std::wstring TraceLogPath(const std::wstring& logOption);
// False, with the file and the reason in *error, for a log that names a
// folder or an existing file that cannot be written.
bool CheckLogBeforeRun(const std::wstring& log, std::wstring* error);
// False, with *error, when the log is not there after a traced run.
bool CheckLogAfterRun(const std::wstring& log, std::wstring* error);
// False, with the file and the reason in *error, for a profile that cannot be read.
bool CheckProfile(const std::wstring& profile, std::wstring* error);
// The full form of a path, relative ones taken from the current folder.
std::wstring FullPath(const std::wstring& path);
