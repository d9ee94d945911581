// QXSHR settings for the length of one test: configured on construction,
// returned to the unconfigured state afterwards. Relies on QxshrSettings.h.
#pragma once
#include "runtime/qxshr/QxshrSettings.h"

struct ScopedSettings {
    explicit ScopedSettings(const QxshrSettings& settings) { QxshrConfigure(&settings); }
    ~ScopedSettings() { QxshrConfigure(nullptr); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;
};
