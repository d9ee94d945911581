// The trace module's view of the host's shared runtime library QXSHR.
// The module imports every one of these by ordinal (see qxshr-ordinals.def);
// QXSHR.dll exports them at the same ordinals. Texts are wide; a status is
// negative on failure.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

struct RequestBlock;
struct DecimalValue;

// The request entry of a driver (and of the trace module itself): one
// argument, the block; the result is not used, the outcome is in the block.
typedef int32_t (*DriverEntry)(RequestBlock* block);

// The runtime's string object.
struct HostString {
    virtual int32_t Release() = 0;
    virtual int32_t GetText(const wchar_t** text) = 0;
};

// The runtime's registry-key object, over a key of the Windows registry.
struct HostRegistryKey {
    virtual int32_t Release() = 0;
    virtual int32_t CreateSubKey(HostString* name, uint32_t access, HostRegistryKey** key) = 0;
    virtual int32_t SetStringValue(HostString* name, HostString* value) = 0;
    virtual int32_t SetNumberValue(HostString* name, int32_t value) = 0;
    virtual int32_t QueryStringValue(HostString* name, HostString** value) = 0;
    virtual int32_t QueryNumberValue(HostString* name, int32_t* value) = 0;
};

#ifdef QXSHR_BUILD
#define QXSHR_API extern "C" __declspec(dllexport)
#else
#define QXSHR_API extern "C" __declspec(dllimport)
#endif

QXSHR_API void* HostAlloc(size_t bytes);                                         // 961
QXSHR_API void HostFree(void* block);                                            // 964
QXSHR_API void* PoolAlloc(uint64_t pool, size_t bytes, int32_t flags);           // 5
QXSHR_API void PoolFree(uint64_t pool, void* block);                             // 6
QXSHR_API wchar_t* PoolStrDup(uint64_t pool, const wchar_t* text, int32_t flags); // 37
QXSHR_API int32_t HostStringCreate(const wchar_t* text, HostString** string);    // 472
QXSHR_API int32_t HostRegOpenKey(HKEY root, HostString* path, uint32_t access,
                                 HostRegistryKey** key);                         // 522
QXSHR_API int32_t ProfileGetInt(const wchar_t* section, const wchar_t* key, int32_t def); // 161
QXSHR_API int32_t ProfileGetString(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                                   wchar_t* buffer, int32_t capacity);           // 162
QXSHR_API int32_t ProfileWriteString(const wchar_t* section, const wchar_t* key,
                                     const wchar_t* value);                      // 163
QXSHR_API INT_PTR HostDialogBox(HINSTANCE instance, int32_t dialogId, HWND owner,
                                DLGPROC procedure, LPARAM parameter);            // 608
QXSHR_API int32_t HostDialogSuppressed(uint32_t command);                        // 1006
QXSHR_API int32_t HostIsHosted(void);                                            // 1086
QXSHR_API int32_t HostGetInitPath(const wchar_t* name, wchar_t* buffer, int32_t capacity,
                                  int32_t flags);                                // 1150
QXSHR_API int32_t HostGetFolderPath(int32_t folderId, wchar_t* buffer, int32_t capacity,
                                    int32_t create, int32_t flags);              // 1157
QXSHR_API int32_t HostGetWorkArea(const RECT* window, RECT* workArea);           // 2068
QXSHR_API void HostDateTimeStrings(wchar_t* date, wchar_t* time);                // 256 (20 chars each)
QXSHR_API void HostFloatToDecimal(DecimalValue* decimal, const double* value);   // 393
QXSHR_API void HostDecimalToText(wchar_t* text, const DecimalValue* value);      // 395 (80 chars)
QXSHR_API int32_t HostDriverModuleName(uint64_t pool, uint32_t productFlags, wchar_t* buffer,
                                       const wchar_t* driverName, int32_t flags); // 823 (300 chars)
QXSHR_API DriverEntry HostDriverEntry(const wchar_t* fileName, HMODULE module);   // 867
QXSHR_API HMODULE HostLoadRuntimeModule(const wchar_t* fileName, const uint32_t* productFlags); // 863
QXSHR_API void HostFreeRuntimeModule(HMODULE module, uint32_t productFlags);     // 864
QXSHR_API int32_t DBParmOpen(RequestBlock* block, void** list);                  // 781
QXSHR_API int32_t DBParmGet(RequestBlock* block, void* list, const wchar_t* keyword,
                            const wchar_t** value);                              // 784
QXSHR_API int32_t DBParmToInt(const wchar_t* value);                             // 847
QXSHR_API void DBParmClose(RequestBlock* block, void* list);                     // 783
