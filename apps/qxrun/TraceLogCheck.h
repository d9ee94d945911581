// Whether the trace of a qxrun run can write its log, and whether it did.
// The trace itself reports a log it cannot open only in a message box, which
// a command-line run does not show, and a write that fails (a full disk) not
// at all: qxrun checks the log before the run and again after it, so that a
// lost or cut log is said, never a run that merely looks traced.
#pragma once
#include <cstdint>
#include <string>

// The path of the log that the trace of this run writes: the --log file,
// else the profile's DBTrace LogFileName placed as the trace places it (the
// host runtime must know the profile already); empty when the registry
// decides.
std::wstring TraceLogPath(const std::wstring& logOption);
// False, with the file and the reason in *error, for a log that the trace
// could not use: a path longer than the trace holds, a folder, an existing
// file that cannot be written (one that another writer is creating is waited
// for as the trace waits), or a missing one that cannot be created.
bool CheckLogBeforeRun(const std::wstring& log, std::wstring* error);
// The log's size in bytes before the run (0 when there is none yet), from
// which the check after the run reads.
uint64_t LogSizeBeforeRun(const std::wstring& log);
// False, with *error, when the log is not there after a traced run, or when
// what the run added to it lacks the run's last request: the shutdown of the
// connection whose lines begin with lastPrefix ("(%p): " of its block).
bool CheckLogAfterRun(const std::wstring& log, uint64_t sizeBefore, const std::wstring& lastPrefix,
                      std::wstring* error);
// False, with the file and the reason in *error, for a profile that cannot be read.
bool CheckProfile(const std::wstring& profile, std::wstring* error);
// The full form of a path, relative ones taken from the current folder.
std::wstring FullPath(const std::wstring& path);
