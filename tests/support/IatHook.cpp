// Import-table patching for tests: walks the PE import descriptors of a
// loaded module and swaps one thunk, restoring it on destruction.
#include "tests/support/IatHook.h"
#include <cstring>

namespace {
// Import slots usually sit in read-only pages, so the page is opened for this one write and then
// given back the protection it had.
void Store(void** slot, void* value) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof(void*), old, &old);
}
}  // namespace

IatHook::IatHook(HMODULE module, const char* dll, const char* function, void* replacement, WORD ordinal) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return;
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name; ++desc) {
        if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), dll) != 0) continue;
        // The loader overwrites FirstThunk with addresses, while OriginalFirstThunk keeps the
        // names. Both arrays run in parallel, so stepping them together pairs each name with its
        // live slot.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                // An import bound by number carries no name to compare, so it can match only when
                // the caller passed a nonzero ordinal.
                if (!ordinal || IMAGE_ORDINAL(names->u1.Ordinal) != ordinal) continue;
            } else {
                auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            }
            slot_ = reinterpret_cast<void**>(&slots->u1.Function);
            // Saved before the slot is overwritten, since the destructor and Original() depend on
            // it.
            original_ = *slot_;
            Store(slot_, replacement);
            return;
        }
    }
}

IatHook::~IatHook() {
    // Puts back what this hook found, so hooks stacked on one slot must be destroyed newest first.
    if (slot_) Store(slot_, original_);
}
