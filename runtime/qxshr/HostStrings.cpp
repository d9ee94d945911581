// The runtime's string object: a heap object that holds its own copy of a
// text until Release. Its memory is host heap, so an object the trace forgets
// to release shows in the heap count. Relies on HostApi.h.
#include <windows.h>
#include <cwchar>
#include <new>
#include "qxtra/host/HostApi.h"

namespace {

class HostStringObject final : public HostString {
public:
    explicit HostStringObject(wchar_t* text) : text_(text) {}
    int32_t Release() override {
        wchar_t* text = text_;
        this->~HostStringObject();
        HostFree(this);
        HostFree(text);
        return 0;
    }
    int32_t GetText(const wchar_t** text) override {
        if (!text) return E_POINTER;
        *text = text_;
        return 0;
    }

private:
    wchar_t* text_;
};

}  // namespace

int32_t HostStringCreate(const wchar_t* text, HostString** string) {
    if (!string) return E_POINTER;
    *string = nullptr;
    if (!text) return E_INVALIDARG;
    size_t length = wcslen(text);
    wchar_t* copy = static_cast<wchar_t*>(HostAlloc((length + 1) * sizeof(wchar_t)));
    void* memory = HostAlloc(sizeof(HostStringObject));
    if (!copy || !memory) {
        HostFree(copy);
        HostFree(memory);
        return E_OUTOFMEMORY;
    }
    wmemcpy(copy, text, length + 1);
    *string = new (memory) HostStringObject(copy);
    return 0;
}
