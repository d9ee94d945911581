// The trace options from section "DBTrace" of the host's profile file.
// When the section holds any trace option it configures the connection in
// place of the registry, and the options dialog stores its changes back there.
// Relies on QXSHR's profile access and on the shared option helpers (default
// folder, the context's name buffer).
#include <cstdlib>
#include "qxtra/config/ProductionOptions.h"
#include "qxtra/config/TraceOptions.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

const wchar_t kSection[] = L"DBTrace";
const wchar_t kDefaultName[] = L"dbtrace.log";
// ProfileGetInt answers its default for an absent key; a stored -999 is
// therefore indistinguishable from no key and counts as absent as well.
constexpr int32_t kAbsent = -999;

struct ProfileSwitch {
    const wchar_t* Key;
    uint32_t TraceContext::*Option;
    uint32_t Absent;
};

// Read in this order; "LogFileName" sits between the first and the second.
const ProfileSwitch kFirstSwitch = {L"FetchBuffers", &TraceContext::FetchBuffers, 1};
const ProfileSwitch kLaterSwitches[] = {
    {L"ShowBindings", &TraceContext::ShowBindings, 1},
    {L"ShowDBINames", &TraceContext::ShowDBINames, 0},
    {L"ShowDialog", &TraceContext::ShowDialog, 1},
    {L"SumTiming", &TraceContext::SumTiming, 1},
    {L"Timing", &TraceContext::Timing, 1},
};

// Stores the key's value, or the value of an absent key; true when present.
bool ReadProfileSwitch(TraceContext* context, const ProfileSwitch& entry) {
    int32_t value = ProfileGetInt(kSection, entry.Key, kAbsent);
    if (value == kAbsent) {
        context->*entry.Option = entry.Absent;
        return false;
    }
    context->*entry.Option = uint32_t(value);
    return true;
}

// Places a relative name under the default folder and remembers the folder,
// backslash included, so that the dialog can write the name back relative.
void PlaceUnderDefaultFolder(TraceContext* context, const wchar_t* name) {
    wchar_t* path = context->LogFileName;
    int32_t length = DefaultLogFolder(path);
    if (length <= 0 || !path[0]) {
        // No folder at all: the name stays relative to the current directory,
        // which is also where the sink would look for it.
        CopyBounded(path, QxPathChars, name);
        return;
    }
    if (path[TextLength(path) - 1] != L'\\') AppendBounded(path, QxPathChars, L"\\");
    if (!context->LogDirectory) {
        context->LogDirectory = static_cast<wchar_t*>(HostAlloc(QxPathChars * sizeof(wchar_t)));
    }
    if (context->LogDirectory) CopyBounded(context->LogDirectory, QxPathChars, path);
    AppendBounded(path, QxPathChars, name);
}

}  // namespace

bool ReadProfileOptions(TraceContext* context) {
    bool anyKey = false;
    wchar_t name[QxPathChars] = {};
    wchar_t fullPath[QxPathChars] = {};

    anyKey |= ReadProfileSwitch(context, kFirstSwitch);
    if (ProfileGetString(kSection, L"LogFileName", L"", name, int32_t(QxPathChars)) > 0 && name[0]) {
        anyKey = true;
    } else {
        CopyBounded(name, QxPathChars, kDefaultName);
    }
    for (const ProfileSwitch& entry : kLaterSwitches) anyKey |= ReadProfileSwitch(context, entry);
    // The production keys configure the connection from the profile too. A
    // key that is not a number, or a negative one, is absent.
    for (const ProductionOption& entry : QxProductionOptions) {
        int32_t value = ProfileGetInt(kSection, entry.Name, kAbsent);
        bool stored = value != kAbsent && StoreProductionOption(context, entry, value);
        if (!stored) context->*entry.Option = entry.Absent;
        anyKey |= stored;
    }

    if (!anyKey) return false;
    // The section holds options; without a name buffer the switches still count.
    if (!EnsureLogFileName(context)) return true;
    context->LogFileName[0] = L'\0';

    bool converted = _wfullpath(fullPath, name, QxPathChars) != nullptr;
    if (converted && EqualNoCase(fullPath, name, QxPathChars)) {
        CopyBounded(context->LogFileName, QxPathChars, name);
        return true;
    }
    if (!converted) CopyBounded(name, QxPathChars, kDefaultName);
    PlaceUnderDefaultFolder(context, name);
    return true;
}
