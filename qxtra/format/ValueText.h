// How a value in a host buffer becomes trace text: the rules shared by the
// input-parameter lines and the two fetched-row writers.
#pragma once
#include <cstddef>
#include <cstdint>
#include "interface/HostRecords.h"

// Room for a decimal text of the host runtime, and for every number or date.
constexpr size_t QxValueChars = 80;

// A FLOAT through the host's decimal conversion, or in its shortest exponent
// form when no decimal shows it, into buffer (QxValueChars).
void FloatValueText(const double* value, wchar_t* buffer);
// A decimal number as the host writes it, into buffer (QxValueChars).
void DecimalValueText(const DecimalValue* value, wchar_t* buffer);

// The text of a fetched value: "NULL" and "BAD CONVERSION" for the two
// indicators that say so, else the value by its data type code; "" for a type
// that shows no value. Text columns give their own buffer, other values are
// formatted into buffer (QxValueChars).
const wchar_t* FetchedValueText(int32_t indicator, int32_t typeCode, const void* value,
                                wchar_t* buffer);
