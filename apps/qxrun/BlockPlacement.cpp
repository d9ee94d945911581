// Places request blocks at per-process addresses; see BlockPlacement.h.
// Each process owns a 4 MiB window, above 16 TiB, chosen by its process
// id (Windows ids are multiples of 4 below 2^26), and each connection one
// 64 KiB allocation unit in it. Where the address is taken or the index
// lies outside the window, the block comes from the heap instead, whose
// addresses the process also owns for as long as the block lives.
#include "apps/qxrun/BlockPlacement.h"
#include <windows.h>
#include <cstdint>
#include <new>

namespace {

constexpr uintptr_t FirstWindow = uintptr_t(1) << 44;
constexpr uintptr_t WindowBytes = uintptr_t(1) << 22;
constexpr uintptr_t SlotBytes = uintptr_t(1) << 16;
constexpr uintptr_t Windows = uintptr_t(1) << 24;

static_assert(sizeof(RequestBlock) <= SlotBytes, "a block fits its slot");

void* PlacedAddress(int index) {
    uintptr_t window = (uintptr_t(GetCurrentProcessId()) / 4) % Windows;
    return reinterpret_cast<void*>(FirstWindow + window * WindowBytes + uintptr_t(index) * SlotBytes);
}

bool IsPlaced(const void* block) {
    uintptr_t at = reinterpret_cast<uintptr_t>(block);
    return at >= FirstWindow && at < FirstWindow + Windows * WindowBytes;
}

}  // namespace

RequestBlock* AllocateRequestBlock(int index) {
    if (index >= 0 && uintptr_t(index) < WindowBytes / SlotBytes) {
        void* memory = VirtualAlloc(PlacedAddress(index), sizeof(RequestBlock), MEM_RESERVE | MEM_COMMIT,
                                    PAGE_READWRITE);
        if (memory == PlacedAddress(index)) return new (memory) RequestBlock{};
        if (memory) VirtualFree(memory, 0, MEM_RELEASE);
    }
    return new RequestBlock{};
}

void FreeRequestBlock(RequestBlock* block) {
    if (!block) return;
    if (IsPlaced(block)) VirtualFree(block, 0, MEM_RELEASE);
    else delete block;
}
