// The files of a bounded log: the active log keeps its configured name, and
// a roll moves it to a numbered name beside it ("trace.log" becomes
// "trace.0000000007.log"), makes a new active log that begins with its
// generation line, and removes the oldest numbered files beyond the count
// kept.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// Room for the byte-order mark and the generation line
// "\r\n/*QXTRA generation=N begun=YYYY-MM-DDTHH:MM:SS.ffffffZ*/".
constexpr size_t QxLogHeadChars = 80;

// The first text of a new file of a bounded log: the mark, then the
// generation line. Gives its length in characters.
size_t FormatLogHead(uint32_t generation, wchar_t* head);

// The generation that a new active log of name takes: one more than the
// highest numbered name beside it, 1 when there is none.
uint32_t NextGeneration(const wchar_t* name);

// The generation a log file names in its first line; 0 when it has none.
uint32_t ReadLogGeneration(const wchar_t* name);

// Rolls the active log name, whose generation is generation (0: it has no
// generation line), keeping at most kept numbered files; the new active log
// takes the generation after the number the old one got (*next). False,
// with nothing changed, when the log cannot be moved or its successor cannot
// be made (then the move is undone).
bool RollLogFile(const wchar_t* name, uint32_t generation, uint32_t kept, uint32_t* next);
