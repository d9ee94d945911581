// The wall-clock time in UTC as the log writes it, "YYYY-MM-DDTHH:MM:SS.ffffffZ"
// (27 characters): read from the system clock, which asks no server (under
// Wine the clock is read in the process), with microseconds where the
// platform has them.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cwchar>

constexpr size_t QxUtcStampChars = 28;   // 27 characters and the terminator

typedef void(WINAPI* PreciseTimeCall)(FILETIME*);

inline void ReadUtcClock(FILETIME* now) {
    // Windows 8 and later (and Wine) have the precise clock; the plain one
    // ticks in steps of up to 16 ms.
    static PreciseTimeCall precise = reinterpret_cast<PreciseTimeCall>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    if (precise)
        precise(now);
    else
        GetSystemTimeAsFileTime(now);
}

// Formats the present time into out (QxUtcStampChars).
inline void FormatUtcNow(wchar_t* out) {
    FILETIME now;
    ReadUtcClock(&now);
    SYSTEMTIME parts;
    FileTimeToSystemTime(&now, &parts);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    const unsigned long micros = static_cast<unsigned long>((ticks.QuadPart / 10) % 1000000);
    _snwprintf(out, QxUtcStampChars, L"%04u-%02u-%02uT%02u:%02u:%02u.%06luZ", parts.wYear, parts.wMonth, parts.wDay,
               parts.wHour, parts.wMinute, parts.wSecond, micros);
    out[QxUtcStampChars - 1] = L'\0';
}
