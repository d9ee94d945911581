// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/format/CommandNames.h"
const wchar_t* DbiCommandName(uint32_t) { return L""; }
const wchar_t* CommandTitle(const TraceContext*, uint32_t) { return L""; }
