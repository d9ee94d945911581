// The host's settings for QXSHR: QxshrConfigure and the environment variables
// that stand in for it when a host never calls it. Relies on SettingsStore.h.
#include "runtime/qxshr/SettingsStore.h"
#include <windows.h>
#include <mutex>
#include "runtime/qxshr/QxshrSettings.h"

namespace {

std::mutex settingsLock;
bool configured = false;
SettingsSnapshot configuredSettings;

std::wstring TextOrEmpty(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

std::wstring EnvironmentText(const wchar_t* name) {
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    if (n == 0 || n >= 1024) return std::wstring();
    return std::wstring(value, n);
}

// A switch variable is on when it is set to anything but "0".
int32_t EnvironmentSwitch(const wchar_t* name) {
    std::wstring value = EnvironmentText(name);
    return (!value.empty() && value != L"0") ? 1 : 0;
}

SettingsSnapshot EnvironmentSettings() {
    SettingsSnapshot s;
    s.ProfilePath = EnvironmentText(L"QXSHR_PROFILE");
    s.InitPath = EnvironmentText(L"QXSHR_INITPATH");
    s.Hosted = EnvironmentSwitch(L"QXSHR_HOSTED");
    s.DialogsSuppressed = EnvironmentSwitch(L"QXSHR_NODIALOG");
    s.DriverFolder = EnvironmentText(L"QXSHR_DRIVERDIR");
    s.RuntimeFolder = EnvironmentText(L"QXSHR_RUNTIMEDIR");
    s.RegistryRoot = EnvironmentText(L"QXSHR_REGROOT");
    return s;
}

}  // namespace

SettingsSnapshot CurrentSettings() {
    {
        std::lock_guard<std::mutex> hold(settingsLock);
        if (configured) return configuredSettings;
    }
    // Read each time, so a test or a script may change the variables while
    // the process runs.
    return EnvironmentSettings();
}

void QxshrConfigure(const QxshrSettings* settings) {
    SettingsSnapshot s;
    if (settings) {
        s.ProfilePath = TextOrEmpty(settings->ProfilePath);
        s.InitPath = TextOrEmpty(settings->InitPath);
        s.Hosted = settings->Hosted;
        s.DialogsSuppressed = settings->DialogsSuppressed;
        s.DriverFolder = TextOrEmpty(settings->DriverFolder);
        s.FixedDate = TextOrEmpty(settings->FixedDate);
        s.FixedTime = TextOrEmpty(settings->FixedTime);
        s.RuntimeFolder = TextOrEmpty(settings->RuntimeFolder);
        s.RegistryRoot = TextOrEmpty(settings->RegistryRoot);
    }
    std::lock_guard<std::mutex> hold(settingsLock);
    configured = settings != nullptr;
    configuredSettings = s;
}
