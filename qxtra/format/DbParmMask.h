// Password masking of DBParm texts: the value of every password or other
// secret keyword is replaced by "<******>" in a working copy from the
// connection's pool.
#pragma once
#include "qxtra/state/TraceContext.h"

// A masked copy of the block's DbParmText in the block's pool, or null when the
// text is absent or empty or the pool cannot supply it. Release with PoolFree.
wchar_t* MaskedDbParm(TraceContext* context);
const wchar_t* PasswordKeyword(const wchar_t* dbmsText);
// Masks in place the value of keyword (the interface's) and of every keyword
// whose name ends in a secret name: ODBC's PWD and PASSWORD (also numbered,
// PWD1 to PWD3 and PASSWORD1 to PASSWORD3), PASSPHRASE, SECRET, TOKEN, and
// I10's ENCRYPTIONPASS, whatever the interface. The text lies in the block's
// pool with room for every mask it receives (eight characters for each place
// a keyword stands at); false when it could not be masked (no text), in
// which case the caller must show none of it.
bool MaskPassword(TraceContext* context, wchar_t* text, const wchar_t* keyword);
