// The host heap: HostAlloc and HostFree on the process heap, with a count of
// the blocks handed out and not yet freed so that tests can prove a whole
// connection leaves nothing behind. Relies on HostApi.h.
#include <windows.h>
#include <atomic>
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"

namespace {
std::atomic<int64_t> heapBlocks{0};
}

void* HostAlloc(size_t bytes) {
    // A request for no bytes still gets a block of its own, as with the
    // allocation operators it backs.
    void* block = HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1);
    if (block) ++heapBlocks;
    return block;
}

void HostFree(void* block) {
    if (!block) return;
    if (HeapFree(GetProcessHeap(), 0, block)) --heapBlocks;
}

int64_t QxshrHeapBlocks(void) { return heapBlocks.load(); }
