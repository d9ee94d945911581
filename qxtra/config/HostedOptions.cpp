// The trace options of a hosted deployment: the host's runtime-host module
// exports a configuration function that hands back an OLE Automation array of
// variants, one element per option. Relies on QXSHR to find and release the
// runtime-host module, and on oleaut32 for the array and the conversions.
#include <windows.h>
#include <oleauto.h>
#include "qxtra/config/TraceOptions.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

// (out array, zero-filled 2048-byte buffer) -> status.
typedef HRESULT(STDAPICALLTYPE* HostedConfigProc)(SAFEARRAY** array, void* buffer);

constexpr size_t kConfigBufferBytes = 2048;
constexpr LONG kNameIndex = 1;
constexpr LONG kLastIndex = 5;

struct HostedSwitch {
    LONG Index;
    uint32_t TraceContext::*Option;
    uint32_t Empty;
};

const HostedSwitch kSwitches[] = {
    {0, &TraceContext::FetchBuffers, 1},
    {2, &TraceContext::ShowBindings, 1},
    {3, &TraceContext::ShowDBINames, 0},
    {4, &TraceContext::SumTiming, 1},
    {5, &TraceContext::Timing, 1},
};

bool IsEmptyElement(const VARIANT& element) {
    return element.vt == VT_EMPTY || element.vt == VT_NULL;
}

// Converts a copy of the element, so the element itself stays as fetched.
// A value that cannot be converted leaves the option as it was.
void StoreSwitch(TraceContext* context, const HostedSwitch& entry, VARIANT* element) {
    if (IsEmptyElement(*element)) {
        context->*entry.Option = entry.Empty;
        return;
    }
    VARIANT number;
    VariantInit(&number);
    if (SUCCEEDED(VariantCopy(&number, element)) &&
        SUCCEEDED(VariantChangeType(&number, &number, 0, VT_I4))) {
        context->*entry.Option = uint32_t(number.lVal);
    }
    VariantClear(&number);
}

// The name is taken as the host gives it: no folder rule applies. It is
// converted before the buffer is made, so that a value that cannot be
// converted never leaves an empty name behind for the sink to open.
void StoreName(TraceContext* context, VARIANT* element) {
    if (IsEmptyElement(*element)) return;
    VARIANT text;
    VariantInit(&text);
    if (SUCCEEDED(VariantCopy(&text, element)) &&
        SUCCEEDED(VariantChangeType(&text, &text, 0, VT_BSTR)) && EnsureLogFileName(context)) {
        CopyBounded(context->LogFileName, QxPathChars, text.bstrVal ? text.bstrVal : L"");
    }
    VariantClear(&text);
}

// Only an array of variants may be fetched element by element into a
// VARIANT: any other element type would be copied over it with its own size.
bool HoldsVariants(SAFEARRAY* array) {
    return SafeArrayGetDim(array) == 1 && (array->fFeatures & FADF_VARIANT) &&
           array->cbElements == sizeof(VARIANT);
}

}  // namespace

bool ReadHostedOptions(TraceContext* context) {
    RequestBlock* block = context->Block;
    wchar_t fileName[QxPathChars];
    CopyBounded(fileName, QxPathChars, L"qxrth");
    AppendBounded(fileName, QxPathChars, L".dll");
    HMODULE module = HostLoadRuntimeModule(fileName, &block->ProductFlags);
    if (!module) return false;

    SAFEARRAY* array = nullptr;
    HRESULT status = S_OK;
    auto configure = reinterpret_cast<HostedConfigProc>(
        reinterpret_cast<void*>(GetProcAddress(module, "QX_RTGetTraWebConfig")));
    if (configure) {
        BYTE buffer[kConfigBufferBytes] = {};
        status = configure(&array, buffer);
    }
    // The array lives in oleaut32's memory, not in the module's.
    HostFreeRuntimeModule(module, block->ProductFlags);

    if (FAILED(status)) {
        if (array) SafeArrayDestroy(array);
        return false;
    }
    if (!array) return true;

    bool fetchable = HoldsVariants(array);
    bool lastFetched = false;
    VARIANT element;
    VariantInit(&element);
    const HostedSwitch* next = kSwitches;
    for (LONG index = 0; index <= kLastIndex; ++index) {
        // An element past the end (or of an array that holds no variants)
        // counts as empty.
        bool fetched = fetchable && SUCCEEDED(SafeArrayGetElement(array, &index, &element));
        if (index == kNameIndex) {
            StoreName(context, &element);
        } else {
            StoreSwitch(context, *next++, &element);
        }
        if (index == kLastIndex) lastFetched = fetched;
        VariantClear(&element);
    }
    SafeArrayDestroy(array);
    return lastFetched;
}
