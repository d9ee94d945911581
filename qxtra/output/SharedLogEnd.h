// The end of a log file as every writer of that file sees it: a 64-bit offset
// in a named shared memory section, so that each append can reserve its
// range with one atomic operation instead of a lock round trip.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// The section's record. Writers of other builds may map the same section, so
// its layout is fixed: the end offset opens it, as it always has, and the
// roll's words follow it. A build that made the section with the end alone
// leaves the file without rolls (the record then is 8 bytes).
struct SharedLogEndRecord {
    volatile LONGLONG End;          // the offset where the next reservation begins
    volatile LONGLONG Generation;   // the file's generation; 0: not known yet
    volatile LONGLONG ClosedAt;     // where a roll closed the file
    volatile LONGLONG NextRollAt;   // after a roll that failed: no new try before the end reaches it
    volatile LONG State;            // QxLogOpen or QxLogRolled
    LONG Unused;
    LONGLONG Spare;
};
static_assert(offsetof(SharedLogEndRecord, End) == 0, "the end offset opens the record");
static_assert(offsetof(SharedLogEndRecord, Generation) == 8, "the generation follows the end");
static_assert(offsetof(SharedLogEndRecord, ClosedAt) == 16, "fixed layout");
static_assert(offsetof(SharedLogEndRecord, NextRollAt) == 24, "fixed layout");
static_assert(offsetof(SharedLogEndRecord, State) == 32, "fixed layout");
static_assert(offsetof(SharedLogEndRecord, Spare) == 40, "fixed layout");
static_assert(sizeof(SharedLogEndRecord) == 48, "the record is six 64-bit words");

// A flag in End: the file is closed for a roll. No reservation made while it
// is set is valid; offsets never come near it.
constexpr LONGLONG QxLogClosed = LONGLONG(1) << 62;
constexpr LONG QxLogOpen = 0;
constexpr LONG QxLogRolled = 2;

struct SharedLogEnd {
    HANDLE Section;             // held as long as View: the section lives while one writer holds it
    SharedLogEndRecord* View;
    bool Rolls;                 // the record has the roll's words
};

// The section's name for the file that file is open on, in the global
// namespace (space "Global") or the session's ("Local"); false when the
// file's identity cannot be read. A program that holds another kind of object
// under that name keeps every writer of the file on the locked append.
constexpr size_t QxSharedNameChars = 96;
bool SharedLogEndName(HANDLE file, const wchar_t* space, wchar_t* name);

// Maps the section of the file that file is open on (named from the file's
// volume serial number and file index, so that every path spelling and a
// renamed file reach the same one) and raises its end to at least the
// file's size. False, with end left empty, when the file lies on a remote
// volume (writers on other machines could not see the section) or the
// section cannot be had; the caller then appends under a lock instead.
bool OpenSharedLogEnd(HANDLE file, const wchar_t* fileName, SharedLogEnd* end);
// Unmaps the section and closes its handle.
void CloseSharedLogEnd(SharedLogEnd* end);

// Reserves bytes at the log's end; gives the offset where they go, or a value
// with QxLogClosed set when the file is closed for a roll (no reservation).
int64_t ReserveAtEnd(SharedLogEnd* end, size_t bytes);
int64_t CurrentEnd(const SharedLogEnd* end);
// Reserves bytes at offset only while offset is still the log's end.
bool ReserveAfter(SharedLogEnd* end, int64_t offset, size_t bytes);
// Gives a reservation back when nothing was reserved after it, so that a
// write that failed leaves no gap.
void GiveBack(SharedLogEnd* end, int64_t offset, size_t bytes);

// The roll. CloseForRoll closes the file at seen, while seen is still its
// end; true makes the caller the one writer that rolls it. FinishRoll then
// says how it went: rolled (the file stays closed; its writers move to the
// new file), or not (the file opens again at where it was closed, and no
// writer tries again before the end reaches nextRollAt).
bool CloseForRoll(SharedLogEnd* end, int64_t seen);
void FinishRoll(SharedLogEnd* end, bool rolled, int64_t nextRollAt);
// Reopens a file whose roller has not finished in time (it died), as after a
// roll that failed. False when the roll has finished meanwhile.
bool TakeOverRoll(SharedLogEnd* end);
