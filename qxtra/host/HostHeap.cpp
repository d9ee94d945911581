// All of the module's heap memory comes from the host runtime's allocator:
// the global allocation operators of the DLL are defined on it.
#include <new>
#include "qxtra/host/HostApi.h"

void* operator new(size_t bytes) {
    void* block = HostAlloc(bytes ? bytes : 1);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return HostAlloc(bytes ? bytes : 1); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return HostAlloc(bytes ? bytes : 1); }
void operator delete(void* block) noexcept { if (block) HostFree(block); }
void operator delete[](void* block) noexcept { if (block) HostFree(block); }
void operator delete(void* block, size_t) noexcept { if (block) HostFree(block); }
void operator delete[](void* block, size_t) noexcept { if (block) HostFree(block); }
