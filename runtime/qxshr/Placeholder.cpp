// Placeholder until the runtime is built: every export exists so that the
// module links. Replaced file by file by the real runtime.
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"
void* HostAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void HostFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }
// The pool handle plays no part: blocks come straight from HostAlloc, and each one has to go back
// through PoolFree, since QxshrPoolDestroy releases nothing.
void* PoolAlloc(uint64_t, size_t bytes, int32_t) { return HostAlloc(bytes); }
void PoolFree(uint64_t, void* block) { HostFree(block); }
wchar_t* PoolStrDup(uint64_t, const wchar_t*, int32_t) { return nullptr; }
int32_t HostStringCreate(const wchar_t*, HostString** s) { *s = nullptr; return -1; }
int32_t HostRegOpenKey(HKEY, HostString*, uint32_t, HostRegistryKey** k) { *k = nullptr; return -1; }
int32_t ProfileGetInt(const wchar_t*, const wchar_t*, int32_t def) { return def; }
int32_t ProfileGetString(const wchar_t*, const wchar_t*, const wchar_t*, wchar_t* b, int32_t) { b[0] = 0; return 0; }
int32_t ProfileWriteString(const wchar_t*, const wchar_t*, const wchar_t*) { return 0; }
INT_PTR HostDialogBox(HINSTANCE i, int32_t id, HWND o, DLGPROC p, LPARAM a) { return DialogBoxParamW(i, MAKEINTRESOURCEW(id), o, p, a); }
int32_t HostDialogSuppressed(uint32_t) { return 1; }
int32_t HostIsHosted(void) { return 0; }
int32_t HostGetInitPath(const wchar_t*, wchar_t* b, int32_t, int32_t) { b[0] = 0; return 0; }
int32_t HostGetFolderPath(int32_t, wchar_t* b, int32_t, int32_t, int32_t) { b[0] = 0; return 0; }
// Returns 0 and leaves the rectangle as the caller had it.
int32_t HostGetWorkArea(const RECT*, RECT*) { return 0; }
void HostDateTimeStrings(wchar_t* d, wchar_t* t) { d[0] = 0; t[0] = 0; }
void HostFloatToDecimal(DecimalValue*, const double*) {}
void HostDecimalToText(wchar_t* t, const DecimalValue*) { t[0] = 0; }
int32_t HostDriverModuleName(uint64_t, uint32_t, wchar_t* b, const wchar_t*, int32_t) { b[0] = 0; return 0; }
DriverEntryProc HostDriverEntry(const wchar_t*, HMODULE) { return nullptr; }
HMODULE HostLoadRuntimeModule(const wchar_t*, const uint32_t*) { return nullptr; }
void HostFreeRuntimeModule(HMODULE, uint32_t) {}
int32_t DBParmOpen(RequestBlock*, void** l) { *l = nullptr; return -1; }
int32_t DBParmGet(RequestBlock*, void*, const wchar_t*, const wchar_t** v) { *v = nullptr; return -1; }
int32_t DBParmToInt(const wchar_t*) { return 0; }
void DBParmClose(RequestBlock*, void*) {}
void QxshrConfigure(const QxshrSettings*) {}
int64_t QxshrHeapBlocks(void) { return 0; }
int64_t QxshrPoolBlocks(void) { return 0; }
uint64_t QxshrPoolCreate(void) { return 1; }
void QxshrPoolDestroy(uint64_t) {}
