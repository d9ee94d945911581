// Values that the driver reads in ODBC's character form and checks itself:
// a data source may hand back a 64-bit integer for an INTEGER column, or
// text in a column of any type, and its own conversions then either wrap
// the number or give NULL. Read as text, such a value is told apart from a
// real NULL and reaches the host as "could not convert" instead.
#pragma once
#include <cstdint>
#include "interface/HostRecords.h"

// An integer in [min, max]: an optional sign and digits, or a number in
// another form (1e3, 7.0) whose value is whole. Blanks around it are allowed.
bool ParseIntegerText(const wchar_t* text, int64_t min, int64_t max, int64_t* value);

// Whether text is a number in decimal notation (or an infinity), blanks
// around it allowed and nothing else; its value in *number.
bool NumberText(const wchar_t* text, double* number);

// Whether text is the character form of the number value: a number, blanks
// around it allowed, that is value within the rounding of its digits. Text
// that only begins with a number ("12abc") or is one only to the C library
// ("0x10") is none, though a data source's own conversion reads it as one.
bool FloatTextMatches(const wchar_t* text, double value);

// ODBC's character form of a date, time or timestamp: "YYYY-MM-DD",
// "HH:MM[:SS[.fraction]]" or both, separated by a blank or "T". A DATE
// wants the date, a TIME the time (a timestamp's time, or its date, is
// then left out, as ODBC converts a timestamp to either); fields out of range (month 13, February 30, hour 24) are no value.
enum class DateTimeKind { Date, Time, Timestamp };
bool ParseDateTimeText(const wchar_t* text, DateTimeKind kind, DateTimeValue* value);

// Whether the fields that kind uses are in range: month, a day that the
// month has, hour, minute, second and microseconds. A TIME's date is not
// looked at.
bool ValidDateTime(const DateTimeValue& value, DateTimeKind kind);
