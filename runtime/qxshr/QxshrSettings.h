// QXSHR's own interface for host programs and tests: where the host keeps its
// settings, and counters of outstanding memory. The trace module never uses it.
#pragma once
#include <cstdint>

#ifdef QXSHR_BUILD
#define QXSHR_HOST_API extern "C" __declspec(dllexport)
#else
#define QXSHR_HOST_API extern "C" __declspec(dllimport)
#endif

struct QxshrSettings {
    const wchar_t* ProfilePath;     // the host's INI profile file; null: none
    const wchar_t* InitPath;        // what HostGetInitPath answers; null or empty: unset
    int32_t Hosted;                 // HostIsHosted
    int32_t DialogsSuppressed;      // HostDialogSuppressed, for every command
    const wchar_t* DriverFolder;    // where driver libraries live; null: QXSHR.dll's folder
    const wchar_t* FixedDate;       // null: the real date (for tests)
    const wchar_t* FixedTime;       // null: the real time (for tests)
    const wchar_t* RuntimeFolder;   // where runtime-host modules (qxrth.dll) are loaded
                                    // from; null: QXSHR.dll's folder
    const wchar_t* RegistryRoot;    // key under HKEY_CURRENT_USER that stands in for
                                    // HKEY_CURRENT_USER itself (tests isolate themselves
                                    // with it); null: HKEY_CURRENT_USER
};

// Replaces the settings (copied; an empty text counts as not set). Null
// returns to the state before any call. While no settings are in force, the
// environment overrides the defaults, read at every use:
//   QXSHR_PROFILE     ProfilePath        QXSHR_DRIVERDIR   DriverFolder
//   QXSHR_INITPATH    InitPath           QXSHR_RUNTIMEDIR  RuntimeFolder
//   QXSHR_HOSTED      Hosted             QXSHR_REGROOT     RegistryRoot
//   QXSHR_NODIALOG    DialogsSuppressed
// A switch variable is on when it is set to anything but "0".
QXSHR_HOST_API void QxshrConfigure(const QxshrSettings* settings);

// Blocks handed out by HostAlloc and not yet freed; pool blocks likewise.
QXSHR_HOST_API int64_t QxshrHeapBlocks(void);
QXSHR_HOST_API int64_t QxshrPoolBlocks(void);

// A connection memory pool for a request block's MemoryPool; destroying it
// releases what is left in it.
QXSHR_HOST_API uint64_t QxshrPoolCreate(void);
QXSHR_HOST_API void QxshrPoolDestroy(uint64_t pool);
