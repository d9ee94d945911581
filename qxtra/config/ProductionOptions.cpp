// The production options and their rules, shared by the registry and the
// profile source. An absurd value is clamped to the nearest sound one rather
// than dropped, so a bound set too small still bounds the log; a negative one
// can only be a mistake and leaves the option as it was.
#include "qxtra/config/ProductionOptions.h"

namespace {
constexpr uint32_t kSmallestBoundKB = 64;
constexpr uint32_t kMostFilesKept = 1000;
}  // namespace

const ProductionOption QxProductionOptions[4] = {
    {L"MaxLogSizeKB", &TraceContext::MaxLogSizeKB, 0, OptionRule::LogSize},
    {L"LogFilesKept", &TraceContext::LogFilesKept, QxDefaultLogFilesKept, OptionRule::FilesKept},
    {L"SlowRequestMS", &TraceContext::SlowRequestMS, 0, OptionRule::Milliseconds},
    {L"TimeOfDay", &TraceContext::TimeOfDay, 0, OptionRule::Switch},
};

bool StoreProductionOption(TraceContext* context, const ProductionOption& entry, int32_t value) {
    if (entry.Rule == OptionRule::Switch) {
        context->*entry.Option = uint32_t(value);
        return true;
    }
    if (value < 0) return false;
    uint32_t stored = uint32_t(value);
    if (entry.Rule == OptionRule::LogSize && stored != 0 && stored < kSmallestBoundKB) stored = kSmallestBoundKB;
    if (entry.Rule == OptionRule::FilesKept && stored > kMostFilesKept) stored = kMostFilesKept;
    context->*entry.Option = stored;
    return true;
}
