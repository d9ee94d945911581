// QXSHR's own view of the host's settings: a copy taken under a lock, so that
// a host may reconfigure while connections read. Relies on QxshrSettings.h.
#pragma once
#include <cstdint>
#include <string>

struct SettingsSnapshot {
    std::wstring ProfilePath;
    std::wstring InitPath;
    int32_t Hosted = 0;
    int32_t DialogsSuppressed = 0;
    std::wstring DriverFolder;
    std::wstring FixedDate;
    std::wstring FixedTime;
    std::wstring RuntimeFolder;
    std::wstring RegistryRoot;
};

// The settings in force: the last QxshrConfigure, or, when none has been made
// (or the last one passed null), the environment's overrides of the defaults.
// An empty text means "not set".
SettingsSnapshot CurrentSettings();
