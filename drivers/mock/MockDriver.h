// QXMOCK.dll, the test driver: it speaks the drivers' request interface, and
// what it does with each request is whatever the test installed.
#pragma once
#include <cstdint>
#include "interface/RequestBlock.h"

#ifdef QXMOCK_BUILD
#define QXMOCK_API extern "C" __declspec(dllexport)
#else
#define QXMOCK_API extern "C" __declspec(dllimport)
#endif

typedef void (*MockHandler)(RequestBlock* block, void* user);

// Every later request calls handler(block, user); null leaves blocks untouched.
QXMOCK_API void MockInstall(MockHandler handler, void* user);
// The driver's request entry.
QXMOCK_API int32_t QXDriverEntry(RequestBlock* block);
// Requests received since the library was loaded.
QXMOCK_API int32_t MockRequestCount(void);
