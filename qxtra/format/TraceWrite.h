// The two things every writer of trace text does: hand a piece to the
// context's sink (skipped when there is none), and begin a line with "\r\n"
// and the block-address prefix "(%p): ".
#pragma once
#include <cstddef>
#include "qxtra/state/TraceContext.h"

// Room for "(%p): " and a terminator.
constexpr size_t QxPrefixChars = 40;

// Writes text through the context's sink; a null text writes nothing.
void TraceWrite(const TraceContext* context, const wchar_t* text);

// Writes data that the database or the driver gave (a value, a column's
// name or type text, a driver's message) so that it can never begin a line
// or a column of the log: each control character U+0001..U+001F is written
// as its control picture U+2400 + c (U+240A for a line feed, U+2409 for a
// tab), U+007F as U+2421.
// Text without a control character goes to the sink as it is, in one piece.
void TraceWriteData(const TraceContext* context, const wchar_t* text);

// Formats "(%p): " with the block's address into buffer (QxPrefixChars).
void FormatLinePrefix(const TraceContext* context, wchar_t* buffer);

// Writes "\r\n" and the line prefix.
void BeginTraceLine(const TraceContext* context);
