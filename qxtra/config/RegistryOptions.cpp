// The registry source of the trace options: the values under the product
// key's "DBTrace" key of the current user, read through the host runtime's
// string and registry-key objects, and the log path rule that places a
// relative name under the default folder. Relies on _wfullpath to tell a
// full path from anything else.
#include "qxtra/config/RegistryOptions.h"

#include <cstdlib>

#include "qxtra/config/ProductionOptions.h"
#include "qxtra/config/TraceOptions.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

constexpr uint32_t kAllAccess = 0xF003F;

struct NumberOption {
    const wchar_t* Name;
    uint32_t TraceContext::*Option;
};

// Read in this order.
const NumberOption kNumberOptions[] = {
    {L"ShowBindings", &TraceContext::ShowBindings}, {L"Timing", &TraceContext::Timing},
    {L"SumTiming", &TraceContext::SumTiming},       {L"ShowDBINames", &TraceContext::ShowDBINames},
    {L"FetchBuffers", &TraceContext::FetchBuffers}, {L"ShowDialog", &TraceContext::ShowDialog},
};

HostString* MakeHostString(const wchar_t* text) {
    HostString* string = nullptr;
    if (HostStringCreate(text, &string) < 0) return nullptr;
    return string;
}

// Default folder, a backslash unless one is already there, then name. With
// no folder at all the name stands alone.
void PlaceUnderDefaultFolder(wchar_t* path, const wchar_t* name) {
    int32_t length = DefaultLogFolder(path);
    if (length > 0 && path[length - 1] != L'\\' && name[0] != L'\\') {
        AppendBounded(path, QxPathChars, L"\\");
    }
    AppendBounded(path, QxPathChars, name);
}

void ReadLogFileName(TraceContext* context, HostRegistryKey* key, HostString* valueName) {
    HostString* value = nullptr;
    if (key->QueryStringValue(valueName, &value) < 0 || !value) return;
    const wchar_t* text = nullptr;
    if (value->GetText(&text) >= 0 && IsPresent(text)) {
        if (!context->LogFileName) {
            if (EnsureLogFileName(context)) CopyBounded(context->LogFileName, QxPathChars, text);
        } else if (!EqualNoCase(context->LogFileName, text, QxPathChars)) {
            CopyBounded(context->LogFileName, QxPathChars, text);
        }
        if (context->LogFileName) ResolveLogPath(context->LogFileName);
    }
    value->Release();
}

void ReadNumberOptions(TraceContext* context, HostRegistryKey* key) {
    for (const NumberOption& entry : kNumberOptions) {
        HostString* name = MakeHostString(entry.Name);
        if (!name) continue;
        int32_t number = 0;
        int32_t status = key->QueryNumberValue(name, &number);
        name->Release();
        // Stored unchanged: 7 stays 7, which counts as on.
        if (status >= 0) context->*entry.Option = uint32_t(number);
    }
    // A value of another type (a text) cannot be read as a number and
    // counts as absent, like a missing one.
    for (const ProductionOption& entry : QxProductionOptions) {
        HostString* name = MakeHostString(entry.Name);
        if (!name) continue;
        int32_t number = 0;
        int32_t status = key->QueryNumberValue(name, &number);
        name->Release();
        if (status >= 0) StoreProductionOption(context, entry, number);
    }
}

}  // namespace

void ResolveLogPath(wchar_t* name) {
    wchar_t full[QxPathChars] = {};
    if (_wfullpath(full, name, QxPathChars) && EqualNoCase(full, name, QxPathChars)) return;
    wchar_t given[QxPathChars];
    CopyBounded(given, QxPathChars, name);
    PlaceUnderDefaultFolder(name, given);
}

void ReadRegistryOptions(TraceContext* context) {
    wchar_t path[QxPathChars];
    CopyBounded(path, QxPathChars, ProductKey(context->Block ? context->Block->ProductFlags : 0));
    AppendBounded(path, QxPathChars, L"\\DBTrace");

    HostString* pathString = MakeHostString(path);
    HostString* valueName = MakeHostString(L"LogFileName");
    if (pathString && valueName) {
        HostRegistryKey* key = nullptr;
        if (HostRegOpenKey(HKEY_CURRENT_USER, pathString, kAllAccess, &key) >= 0 && key) {
            ReadLogFileName(context, key, valueName);
            ReadNumberOptions(context, key);
            key->Release();
        }
    }
    if (pathString) pathString->Release();
    if (valueName) valueName->Release();

    if (!context->LogFileName) {
        wchar_t fallback[QxPathChars];
        PlaceUnderDefaultFolder(fallback, L"dbtrace.log");
        if (EnsureLogFileName(context)) CopyBounded(context->LogFileName, QxPathChars, fallback);
    }
}
