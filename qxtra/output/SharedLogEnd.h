// The end of a log file as every writer of that file sees it: a 64-bit offset
// in a named shared memory section, so that each append can reserve its
// range with one atomic operation instead of a lock round trip.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// The section's record. Writers of other builds may map the same section, so
// its layout is fixed; a change of layout changes the section's name.
struct SharedLogEndRecord {
    volatile LONGLONG End;      // the offset where the next reservation begins
};
static_assert(offsetof(SharedLogEndRecord, End) == 0, "the end offset opens the record");
static_assert(sizeof(SharedLogEndRecord) == 8, "the record is one 64-bit word");

struct SharedLogEnd {
    HANDLE Section;             // held as long as View: the section lives while one writer holds it
    SharedLogEndRecord* View;
};

// Maps the section of the file that file is open on (named from the file's
// volume serial number and file index, so that every path spelling and a
// renamed file reach the same one) and raises its end to at least the
// file's size. False, with end left empty, when the file lies on a remote
// volume (writers on other machines could not see the section) or the
// section cannot be had; the caller then appends under a lock instead.
// The section's name for the file that file is open on, in the global
// namespace (space "Global") or the session's ("Local"); false when the
// file's identity cannot be read. A program that holds another kind of object
// under that name keeps every writer of the file on the locked append.
constexpr size_t QxSharedNameChars = 96;
bool SharedLogEndName(HANDLE file, const wchar_t* space, wchar_t* name);

bool OpenSharedLogEnd(HANDLE file, const wchar_t* fileName, SharedLogEnd* end);
void CloseSharedLogEnd(SharedLogEnd* end);

// Reserves bytes at the log's end; gives the offset where they go.
int64_t ReserveAtEnd(SharedLogEnd* end, size_t bytes);
// Reserves bytes at offset only while offset is still the log's end.
bool ReserveAfter(SharedLogEnd* end, int64_t offset, size_t bytes);
// Gives a reservation back when nothing was reserved after it, so that a
// write that failed leaves no gap.
void GiveBack(SharedLogEnd* end, int64_t offset, size_t bytes);
