// The date and time texts of the log banner: the local date as "MM/DD/YYYY"
// and time as "HH:MM:SS", or the fixed texts a test configured so that its
// logs compare byte for byte. Relies on HostApi.h, SettingsStore.h and
// WideText.h.
#include <windows.h>
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
#include "runtime/qxshr/SettingsStore.h"

namespace {

constexpr size_t DateTimeChars = 20;

// The fixed text when one is configured, else the three numbers in format.
void FillDateTimeText(wchar_t* buffer, const std::wstring& fixed, const wchar_t* format,
                      unsigned a, unsigned b, unsigned c) {
    if (!buffer) return;
    if (!fixed.empty())
        CopyBounded(buffer, DateTimeChars, fixed.c_str());
    else
        FormatBounded(buffer, DateTimeChars, format, a, b, c);
}

}  // namespace

void HostDateTimeStrings(wchar_t* date, wchar_t* time) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    SettingsSnapshot settings = CurrentSettings();
    FillDateTimeText(date, settings.FixedDate, L"%02u/%02u/%04u", now.wMonth, now.wDay, now.wYear);
    FillDateTimeText(time, settings.FixedTime, L"%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
}
