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
}

void HostDateTimeStrings(wchar_t* date, wchar_t* time) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    SettingsSnapshot settings = CurrentSettings();
    if (date) {
        if (!settings.FixedDate.empty())
            CopyBounded(date, DateTimeChars, settings.FixedDate.c_str());
        else
            FormatBounded(date, DateTimeChars, L"%02u/%02u/%04u", unsigned(now.wMonth),
                          unsigned(now.wDay), unsigned(now.wYear));
    }
    if (time) {
        if (!settings.FixedTime.empty())
            CopyBounded(time, DateTimeChars, settings.FixedTime.c_str());
        else
            FormatBounded(time, DateTimeChars, L"%02u:%02u:%02u", unsigned(now.wHour),
                          unsigned(now.wMinute), unsigned(now.wSecond));
    }
}
