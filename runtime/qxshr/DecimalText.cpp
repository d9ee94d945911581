// Decimal numbers: the runtime's DecimalValue is an OLE Automation DECIMAL,
// made from a double and written as text with "." as the decimal point
// whatever the user's locale. Relies on HostApi.h, HostRecords.h, WideText.h
// and oleaut32.
#include <windows.h>
#include <oleauto.h>
#include <cstring>
#include "interface/HostRecords.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

static_assert(sizeof(DECIMAL) == sizeof(DecimalValue), "a DecimalValue holds a DECIMAL");

namespace {
constexpr size_t DecimalTextChars = 80;
}

// A value the DECIMAL cannot hold (too large, infinite, not a number) is
// marked as no valid DECIMAL, with a scale beyond 28: its text is then empty
// instead of a zero that the value never was.
void HostFloatToDecimal(DecimalValue* decimal, const double* value) {
    if (!decimal) return;
    DECIMAL converted = {};
    if (!value || FAILED(VarDecFromR8(*value, &converted))) {
        converted = DECIMAL{};
        converted.scale = 0xFF;
    }
    std::memcpy(decimal, &converted, sizeof converted);
}

// A value that is no valid DECIMAL gives an empty text.
void HostDecimalToText(wchar_t* text, const DecimalValue* value) {
    if (!text) return;
    text[0] = L'\0';
    if (!value) return;
    DECIMAL decimal;
    std::memcpy(&decimal, value, sizeof decimal);
    // Checked here because not every platform's conversion refuses a scale
    // beyond 28 or a sign other than plus and minus.
    if (decimal.scale > 28 || (decimal.sign != 0 && decimal.sign != DECIMAL_NEG)) return;
    BSTR converted = nullptr;
    if (FAILED(VarBstrFromDec(&decimal, LOCALE_INVARIANT, 0, &converted)) || !converted) return;
    CopyBounded(text, DecimalTextChars, converted);
    SysFreeString(converted);
}
