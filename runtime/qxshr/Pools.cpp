// Connection memory pools. A pool is a handle; each pool knows its blocks, so
// destroying it releases what its users left, and a block that is not the
// pool's is never freed through it. Relies on HostApi.h and QxshrSettings.h.
#include <windows.h>
#include <atomic>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"

namespace {

std::mutex poolLock;
std::map<uint64_t, std::set<void*>> pools;
uint64_t nextPool = 1;
std::atomic<int64_t> poolBlocks{0};

}  // namespace

uint64_t QxshrPoolCreate(void) {
    std::lock_guard<std::mutex> hold(poolLock);
    uint64_t handle = nextPool++;
    pools[handle];
    return handle;
}

void QxshrPoolDestroy(uint64_t pool) {
    std::set<void*> left;
    {
        std::lock_guard<std::mutex> hold(poolLock);
        auto found = pools.find(pool);
        if (found == pools.end()) return;
        left.swap(found->second);
        pools.erase(found);
    }
    for (void* block : left) {
        HeapFree(GetProcessHeap(), 0, block);
        --poolBlocks;
    }
}

int64_t QxshrPoolBlocks(void) { return poolBlocks.load(); }

void* PoolAlloc(uint64_t pool, size_t bytes, int32_t) {
    std::lock_guard<std::mutex> hold(poolLock);
    auto found = pools.find(pool);
    if (found == pools.end()) return nullptr;
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes ? bytes : 1);
    if (!block) return nullptr;
    try {
        found->second.insert(block);
    } catch (...) {
        HeapFree(GetProcessHeap(), 0, block);
        return nullptr;
    }
    ++poolBlocks;
    return block;
}

void PoolFree(uint64_t pool, void* block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> hold(poolLock);
        auto found = pools.find(pool);
        if (found == pools.end() || found->second.erase(block) == 0) return;
    }
    HeapFree(GetProcessHeap(), 0, block);
    --poolBlocks;
}

wchar_t* PoolStrDup(uint64_t pool, const wchar_t* text, int32_t flags) {
    if (!text) return nullptr;
    size_t length = wcslen(text);
    wchar_t* copy = static_cast<wchar_t*>(PoolAlloc(pool, (length + 1) * sizeof(wchar_t), flags));
    if (copy) wmemcpy(copy, text, length + 1);
    return copy;
}
