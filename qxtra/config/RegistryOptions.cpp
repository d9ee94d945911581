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

// The 32-bit number under name; false when the value is missing or is of
// another type (a text), which counts as absent.
bool QueryNumber(HostRegistryKey* key, const wchar_t* valueName, int32_t* number) {
    HostString* name = MakeHostString(valueName);
    if (!name) return false;
    int32_t status = key->QueryNumberValue(name, number);
    name->Release();
    return status >= 0;
}

void ReadNumberOptions(TraceContext* context, HostRegistryKey* key) {
    int32_t number = 0;
    // Stored unchanged: 7 stays 7, which counts as on.
    for (const NumberOption& entry : kNumberOptions)
        if (QueryNumber(key, entry.Name, &number)) context->*entry.Option = uint32_t(number);
    for (const ProductionOption& entry : QxProductionOptions)
        if (QueryNumber(key, entry.Name, &number)) StoreProductionOption(context, entry, number);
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
