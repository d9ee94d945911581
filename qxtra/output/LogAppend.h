// Appending to a log file that other handles, in this process and in others,
// append to at the same time.
#pragma once
#include <windows.h>
#include <cstddef>

// Writes head and then tail at the end of the file as one piece that no other
// writer can split or overwrite: every writer holds the same byte-range lock
// while it moves to the end and writes. False when a platform write failed or
// fell short.
bool AppendToLog(HANDLE file, const void* head, size_t headBytes, const void* tail = nullptr,
                 size_t tailBytes = 0);

// Writes bytes as the file's first bytes, under the same lock, only while the
// file is still empty; false when it is not (or the write failed).
bool WriteIfEmpty(HANDLE file, const void* bytes, size_t count);
