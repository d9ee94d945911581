// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/format/DbParmMask.h"
wchar_t* MaskedDbParm(TraceContext*) { return nullptr; }
const wchar_t* PasswordKeyword(const wchar_t*) { return L"PWD="; }
bool MaskPassword(TraceContext*, wchar_t*, const wchar_t*) { return false; }
