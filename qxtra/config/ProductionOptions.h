// The options of production mode: the log's size bound and the rolled files
// it keeps, the slow-request threshold and the time of day. They sit beside
// the other trace options in the registry key and the profile section
// "DBTrace", under the names of this table, and every source reads them
// with the same rules.
#pragma once
#include <cstdint>
#include "qxtra/state/TraceContext.h"

enum class OptionRule { LogSize, FilesKept, Milliseconds, Switch };

struct ProductionOption {
    const wchar_t* Name;
    uint32_t TraceContext::*Option;
    uint32_t Absent;        // what the profile stores for a missing key
    OptionRule Rule;
};

extern const ProductionOption QxProductionOptions[4];

// Stores a number read for entry, as its rule says: a negative number counts
// as absent (false, nothing stored) except for the switch, which keeps any
// number as every switch does; a bound under 64 KB is 64 KB (0 stays 0, no
// bound); more than 1,000 kept files are 1,000.
bool StoreProductionOption(TraceContext* context, const ProductionOption& entry, int32_t value);
