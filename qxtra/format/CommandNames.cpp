// The lookups of the DBI name of a command code and of the title with which
// a request's own line in the trace begins, over the tables of
// interface/CommandTable.h (the one list of codes, shared with the reader).
// Both select by code from constant tables indexed by the code itself, so
// they take constant time, keep no state and never return null. Relies only
// on TraceContext's TitleGroups, which gates the four titles of the detail
// group.
#include "qxtra/format/CommandNames.h"

#include "interface/CommandTable.h"

using namespace QxCommandTable;

const wchar_t* DbiCommandName(uint32_t code) {
    if (code == 0 || code > LastNamedCode) return L"";
    return DbiNames[code];
}

const wchar_t* CommandTitle(const TraceContext* context, uint32_t code) {
    if (code >= 1 && code <= LastTitledCode && FixedTitles[code][0]) return FixedTitles[code];
    if (context && (context->TitleGroups & QxTitleGroupDetail)) {
        for (size_t i = 0; i < sizeof DetailTitleCodes / sizeof DetailTitleCodes[0]; ++i) {
            if (DetailTitleCodes[i] == code) return DetailTitles[i];
        }
    }
    return L"";
}
