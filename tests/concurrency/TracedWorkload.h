// Traced connections sharing one log, run through the real QXTRA.dll and the
// mock driver with timing on, and the check of the log they leave: every
// line whole and on its own connection, each connection's lines and timings
// in its order, nothing lost, no NUL, one byte-order mark.
#pragma once
#include <cstdint>
#include <string>

// One process's share of a run: threads connections on threads of their
// own, requests requests each (PREPARE, COMMIT, FETCH NEXT in turn), all
// traced to log. Writer 0 is the reference connection. Every connection's
// request block lies at an address made from its writer and thread, so the
// log's prefixes tell whose a line is. With crashAt >= 0 the driver ends the
// process inside request number crashAt of the first connection. Waits for
// the event named startEvent first (none when empty). With boundKB the log
// rolls at that bound keeping kept files, and the files the roll removes
// are moved into the log's folder's "removed" folder, so that a check can
// find every byte. timeOfDay stamps each request. 0 on success.
int RunTracedWriter(const std::wstring& log, int writer, int threads, int requests, const std::wstring& startEvent,
                    int crashAt = -1, int boundKB = 0, int kept = 0, bool timeOfDay = false);

// The request block's address of a writer's connection.
uintptr_t WriterBlockAddress(int writer, int thread);

struct SharedLogRun {
    std::wstring Folder;        // the shared log and the reference log go here
    int Processes = 8;
    int Threads = 1;
    int Requests = 300;
    bool Locked = false;        // keep the shared end away: every writer takes the lock
    bool LogExists = true;      // false: the writers race to create the log
    int BoundKB = 0;            // the log rolls at this bound (0: never)
    int Kept = 3;               // rolled files kept
};

struct SharedLogReport {
    bool Whole = false;         // the log holds exactly what every connection wrote
    std::string Findings;       // what is wrong, or a summary
    double Seconds = 0;         // from the start signal until the last writer ended
    long long Lines = 0;
    long long FreshLines = 0;   // timing texts that went on a fresh line
    size_t Files = 0;           // of a rolled log: every file, kept and removed
};

// Writes the reference log (one connection alone), then runs the processes
// at once on the shared log and checks it against the reference. program is
// the writer program (its "write" command, see SharedLogMain.cpp).
SharedLogReport RunSharedLog(const std::wstring& program, const SharedLogRun& run);

// Checks log (the file's text) against the reference connection's log.
SharedLogReport CheckSharedLog(const std::wstring& log, const std::wstring& reference, int processes, int threads);

// Checks the files of a rolled run (kept and removed) as one log against the
// reference connection's log.
SharedLogReport CheckRolledLog(const SharedLogRun& run, const std::wstring& reference);
