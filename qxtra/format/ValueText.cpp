// Value texts of fetched rows and input parameters. FLOAT and DECIMAL go
// through the host runtime's decimal operations so that the log shows numbers
// as the host itself would; the module never looks inside a DecimalValue.
// A FLOAT that no decimal holds (too large, infinite, not a number) or that
// it would show as 0 although it is not 0 is written in the shortest exponent
// form that reads back as the same double: a trace never hides or zeroes a
// value. Numbers and dates are bounded by 40 characters, far more than they
// need.
#include "qxtra/format/ValueText.h"

#include <charconv>
#include <cmath>

#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

constexpr size_t NumberChars = 40;
constexpr int32_t NullIndicator = -1;
constexpr int32_t BadConversionIndicator = -2;

// Whether a decimal text stands for zero: it has no digit other than 0,
// whatever its sign, point or scale.
bool IsZeroText(const wchar_t* text) {
    for (; *text; ++text)
        if (*text >= L'1' && *text <= L'9') return false;
    return true;
}

// The shortest text that reads back as value, in exponent form ("1e+308",
// "-1.5e-300"), or "inf", "-inf" and "nan" (a NaN's sign means nothing).
void ExponentText(double value, wchar_t* buffer) {
    char digits[NumberChars] = "nan";
    if (!std::isnan(value)) {
        std::to_chars_result end =
            std::to_chars(digits, digits + NumberChars - 1, value, std::chars_format::scientific);
        *end.ptr = '\0';
    }
    size_t i = 0;
    for (; digits[i]; ++i) buffer[i] = wchar_t(digits[i]);
    buffer[i] = L'\0';
}

}  // namespace

void FloatValueText(const double* value, wchar_t* buffer) {
    buffer[0] = L'\0';
    if (!value) return;
    const double number = *value;
    if (std::isfinite(number)) {
        DecimalValue decimal{};
        HostFloatToDecimal(&decimal, value);
        HostDecimalToText(buffer, &decimal);
        if (buffer[0] && (number == 0 || !IsZeroText(buffer))) return;
    }
    ExponentText(number, buffer);
}

void DecimalValueText(const DecimalValue* value, wchar_t* buffer) {
    buffer[0] = L'\0';
    if (!value) return;
    HostDecimalToText(buffer, value);
}

const wchar_t* FetchedValueText(int32_t indicator, int32_t typeCode, const void* value,
                                wchar_t* buffer) {
    if (indicator == NullIndicator) return L"NULL";
    if (indicator == BadConversionIndicator) return L"BAD CONVERSION";
    buffer[0] = L'\0';
    // A buffer the driver left unset shows no value rather than crash the host.
    if (!value) return buffer;
    switch (typeCode) {
    case QxChar: case QxVChar: case QxLongString:
        return static_cast<const wchar_t*>(value);
    case QxFloat:
        FloatValueText(static_cast<const double*>(value), buffer);
        break;
    case QxDecimal:
        DecimalValueText(static_cast<const DecimalValue*>(value), buffer);
        break;
    case QxLong: case QxULong: case QxLong22:
        FormatBounded(buffer, NumberChars, L"%ld", static_cast<long>(*static_cast<const int32_t*>(value)));
        break;
    case QxInt: case QxUInt:
        FormatBounded(buffer, NumberChars, L"%d", static_cast<int>(*static_cast<const int16_t*>(value)));
        break;
    case QxDate: case QxTime: case QxDateTime: {
        const DateTimeValue* when = static_cast<const DateTimeValue*>(value);
        FormatBounded(buffer, NumberChars, L"%02d-%02d-%04d %02d:%02d:%02d:%6.6lu",
                      when->Month + 1, int(when->Day), when->Year + 1900, int(when->Hour),
                      int(when->Minute), int(when->Second),
                      static_cast<unsigned long>(when->Microseconds));
        break;
    }
    default:
        break;
    }
    return buffer;
}
