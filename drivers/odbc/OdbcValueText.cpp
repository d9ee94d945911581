// Checked conversions of values read as text; see OdbcValueText.h. Relies
// on the C library's number parsing only.
#include "drivers/odbc/OdbcValueText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>

namespace {

// Stops at the terminating zero, which is neither a blank nor a tab, so text must not be null;
// callers test for that first.
const wchar_t* SkipBlanks(const wchar_t* at) {
    while (*at == L' ' || *at == L'\t') ++at;
    return at;
}

// Exactly count digits at *at, moved past them.
bool Digits(const wchar_t** at, int count, int* value) {
    int number = 0;
    for (int i = 0; i < count; ++i) {
        // The terminating zero is not a digit, so short text fails here before anything past its
        // end is read; *at and *value are then unchanged.
        wchar_t c = (*at)[i];
        if (c < L'0' || c > L'9') return false;
        number = number * 10 + (c - L'0');
    }
    *at += count;
    *value = number;
    return true;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // For year 1900 February has 28 days, for 2000 it has 29. The month must be 1 to 12, as it
    // indexes the table unchecked.
    return month == 2 && LeapYear(year) ? 29 : days[month - 1];
}

// On failure *at may already have moved, but value is untouched. "2024-02-29" is stored as Year
// 124, Month 1, Day 29.
bool ParseDate(const wchar_t** at, DateTimeValue* value) {
    int year = 0, month = 0, day = 0;
    if (!Digits(at, 4, &year) || **at != L'-') return false;
    ++*at;
    if (!Digits(at, 2, &month) || **at != L'-') return false;
    ++*at;
    if (!Digits(at, 2, &day)) return false;
    // Two digits always fit; whether they make a date is ValidDateTime's.
    value->Year = int16_t(year - 1900);
    // Month "00" wraps to 255 here, which ValidDateTime rejects as above 11.
    value->Month = uint8_t(month - 1);
    value->Day = uint8_t(day);
    return true;
}

// Seconds and fraction are optional. Microseconds is written only when a fraction is present, so
// the caller must pass a zeroed record.
bool ParseTime(const wchar_t** at, DateTimeValue* value) {
    int hour = 0, minute = 0, second = 0;
    if (!Digits(at, 2, &hour) || **at != L':') return false;
    ++*at;
    if (!Digits(at, 2, &minute)) return false;
    if (**at == L':') {
        ++*at;
        if (!Digits(at, 2, &second)) return false;
        if (**at == L'.') {
            ++*at;
            // Microseconds from the first six digits of the fraction.
            uint32_t micros = 0;
            int digits = 0;
            // Digits past the sixth are consumed but dropped, not rounded: ".1234567" gives
            // 123456.
            for (; **at >= L'0' && **at <= L'9'; ++*at, ++digits)
                if (digits < 6) micros = micros * 10 + uint32_t(**at - L'0');
            if (digits == 0) return false;
            // Scales a short fraction up to six digits: ".5" is 5 after one digit, then five
            // multiplications make it 500000.
            for (; digits < 6; ++digits) micros *= 10;
            value->Microseconds = micros;
        }
    }
    value->Hour = uint8_t(hour);
    value->Minute = uint8_t(minute);
    value->Second = uint8_t(second);
    return true;
}

}  // namespace

bool ParseIntegerText(const wchar_t* text, int64_t min, int64_t max, int64_t* value) {
    if (!text) return false;
    const wchar_t* start = SkipBlanks(text);
    wchar_t* end = nullptr;
    // wcstoll sets errno on overflow but does not clear it on success; a stale error would send a
    // good integer to the double path, which loses digits above 2^53.
    errno = 0;
    long long whole = wcstoll(start, &end, 10);
    if (end != start && errno == 0 && *SkipBlanks(end) == L'\0') {
        // A plain integer outside the range fails at once, without a second reading as a double.
        if (whole < min || whole > max) return false;
        *value = whole;
        return true;
    }
    // Reached when wcstoll could not take the whole text: for "1e3" it stops at the "e", and
    // reading again from the start gives 1000. "7.5" fails the floor test.
    double number = wcstod(start, &end);
    if (end == start || *SkipBlanks(end) != L'\0' || !std::isfinite(number) ||
        number != std::floor(number) || number < double(min) || number > double(max))
        return false;
    *value = int64_t(number);
    return true;
}

// *number is overwritten even when the result is false, so use it only after true.
bool NumberText(const wchar_t* text, double* number) {
    if (!text) return false;
    const wchar_t* start = SkipBlanks(text);
    wchar_t* end = nullptr;
    *number = wcstod(start, &end);
    if (end == start || *SkipBlanks(end) != L'\0') return false;
    // Digits, sign, point and exponent, or an infinity ("Inf", as the data
    // source writes one); the C library also reads hexadecimal ("0x10").
    if (!std::isinf(*number))
        for (const wchar_t* at = start; at < end; ++at)
            if (!((*at >= L'0' && *at <= L'9') || *at == L'+' || *at == L'-' || *at == L'.' || *at == L'e' ||
                  *at == L'E'))
                return false;
    return true;
}

bool FloatTextMatches(const wchar_t* text, double value) {
    double number = 0;
    if (!NumberText(text, &number)) return false;
    // Equality comes first because two equal infinities differ by NaN, which fails the second
    // test. The tolerance is relative: 1e-6 for a value of 1000000, and none for 0.
    return number == value || std::fabs(number - value) <= std::fabs(value) * 1e-12;
}

bool ParseDateTimeText(const wchar_t* text, DateTimeKind kind, DateTimeValue* value) {
    if (!text) return false;
    // Parsing fills this zeroed local, so a date alone means midnight, and *value changes only on
    // success.
    DateTimeValue parsed{};
    const wchar_t* at = SkipBlanks(text);
    bool hasDate = false, hasTime = false;
    // A colon in third place marks a time alone, as in "12:30". Testing the characters in order
    // keeps short text from being read past its end.
    if (at[0] && at[1] && at[2] && at[2] != L':') {
        if (!ParseDate(&at, &parsed)) return false;
        hasDate = true;
        if (*at == L' ' || *at == L'T') {
            // at stays on the separator until a time has been read, so a date with trailing blanks
            // passes, while "2024-01-05T" fails the end check below.
            const wchar_t* timeAt = at + 1;
            if (*SkipBlanks(timeAt) != L'\0') {
                if (!ParseTime(&timeAt, &parsed)) return false;
                at = timeAt;
                hasTime = true;
            }
        }
    } else {
        if (!ParseTime(&at, &parsed)) return false;
        hasTime = true;
    }
    // A closing "Z" is accepted and dropped; no time zone shift is made.
    if (*at == L'Z') ++at;
    if (*SkipBlanks(at) != L'\0') return false;
    if ((kind == DateTimeKind::Date || kind == DateTimeKind::Timestamp) && !hasDate) return false;
    if (kind == DateTimeKind::Time && !hasTime) return false;
    if (kind == DateTimeKind::Time) {
        // A time of day carries the record's first date, 1 January 1900,
        // rather than today's or a day 0 that no calendar has: a host or a
        // log that shows the date fields then shows a real date.
        parsed.Year = 0;
        parsed.Month = 0;
        parsed.Day = 1;
    }
    // Checked before a DATE's time is cleared, so "2024-01-05 25:00" is refused even as a DATE.
    if (!ValidDateTime(parsed, kind)) return false;
    if (kind == DateTimeKind::Date) {
        parsed.Hour = parsed.Minute = parsed.Second = 0;
        parsed.Microseconds = 0;
    }
    *value = parsed;
    return true;
}

bool ValidDateTime(const DateTimeValue& value, DateTimeKind kind) {
    if (kind != DateTimeKind::Time) {
        int year = value.Year + 1900;
        // The month test must come first, since it keeps DaysInMonth within its table.
        if (value.Month > 11 || value.Day < 1 || value.Day > DaysInMonth(year, value.Month + 1)) return false;
    }
    return value.Hour < 24 && value.Minute < 60 && value.Second < 60 && value.Microseconds < 1000000;
}
