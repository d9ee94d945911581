// DBParm parsing: the connection's DbParmText as a list of keyword/value
// pairs, and the integer reading of a value. Relies on HostApi.h,
// RequestBlock.h and WideText.h.
//
// The text is pairs separated by commas, each Keyword=Value. Blanks around
// keywords and values are dropped and keywords match without regard to case;
// when a keyword appears twice the first one counts. A value that begins with
// an apostrophe runs to the closing apostrophe and may hold commas and ';';
// inside it two apostrophes stand for one. Text between the closing apostrophe
// and the next comma is ignored; a value whose apostrophe is never closed runs
// to the end of the text. A piece without '=' or with an empty keyword is
// skipped.
#include <windows.h>
#include <cwchar>
#include "interface/RequestBlock.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

struct DbParmPair {
    const wchar_t* Keyword;
    const wchar_t* Value;
};

// One host heap block: the header, the pairs, then the texts they point to.
struct DbParmList {
    size_t Count;
    DbParmPair* Pairs;
    wchar_t* Texts;
};

class Parser {
public:
    Parser(const wchar_t* text, DbParmList* list) : at_(text), list_(list), out_(list->Texts) {}

    void Run() {
        while (*at_) {
            ParsePair();
            if (*at_ == L',') ++at_;
        }
    }

private:
    void SkipBlanks() {
        while (IsBlank(*at_)) ++at_;
    }

    // Copies [from, to) without its trailing blanks; gives the copy.
    const wchar_t* Store(const wchar_t* from, const wchar_t* to) {
        while (to > from && IsBlank(to[-1])) --to;
        wchar_t* start = out_;
        while (from < to) *out_++ = *from++;
        *out_++ = L'\0';
        return start;
    }

    const wchar_t* QuotedValue() {
        ++at_;  // the opening apostrophe
        wchar_t* start = out_;
        while (*at_) {
            if (*at_ == L'\'') {
                if (at_[1] != L'\'') {
                    ++at_;
                    break;
                }
                ++at_;
            }
            *out_++ = *at_++;
        }
        *out_++ = L'\0';
        while (*at_ && *at_ != L',') ++at_;
        return start;
    }

    void ParsePair() {
        SkipBlanks();
        const wchar_t* keyStart = at_;
        while (*at_ && *at_ != L'=' && *at_ != L',') ++at_;
        if (*at_ != L'=') return;  // no '=' up to the comma: not a pair
        const wchar_t* keyEnd = at_;
        ++at_;
        SkipBlanks();
        wchar_t* mark = out_;
        const wchar_t* keyword = Store(keyStart, keyEnd);
        const wchar_t* value;
        if (*at_ == L'\'') {
            value = QuotedValue();
        } else {
            const wchar_t* valueStart = at_;
            while (*at_ && *at_ != L',') ++at_;
            value = Store(valueStart, at_);
        }
        if (!keyword[0]) {
            out_ = mark;
            return;
        }
        list_->Pairs[list_->Count++] = DbParmPair{keyword, value};
    }

    const wchar_t* at_;
    DbParmList* list_;
    wchar_t* out_;
};

}  // namespace

int32_t DBParmOpen(RequestBlock* block, void** list) {
    if (!list) return E_POINTER;
    *list = nullptr;
    if (!block || !IsPresent(block->DbParmText)) return E_INVALIDARG;
    const wchar_t* text = block->DbParmText;
    size_t length = wcslen(text), commas = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == L',') ++commas;
    // Keywords and values together never hold more than the text itself plus
    // two terminators for each pair.
    size_t pairs = commas + 1;
    size_t chars = length + 2 * pairs;
    size_t bytes = sizeof(DbParmList) + pairs * sizeof(DbParmPair) + chars * sizeof(wchar_t);
    auto* parsed = static_cast<DbParmList*>(HostAlloc(bytes));
    if (!parsed) return E_OUTOFMEMORY;
    parsed->Count = 0;
    parsed->Pairs = reinterpret_cast<DbParmPair*>(parsed + 1);
    parsed->Texts = reinterpret_cast<wchar_t*>(parsed->Pairs + pairs);
    Parser(text, parsed).Run();
    *list = parsed;
    return 0;
}

int32_t DBParmGet(RequestBlock*, void* list, const wchar_t* keyword, const wchar_t** value) {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!list || !keyword) return E_INVALIDARG;
    auto* parsed = static_cast<DbParmList*>(list);
    size_t compare = wcslen(keyword) + 1;
    for (size_t i = 0; i < parsed->Count; ++i) {
        if (EqualNoCase(parsed->Pairs[i].Keyword, keyword, compare)) {
            *value = parsed->Pairs[i].Value;
            return 0;
        }
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

int32_t DBParmToInt(const wchar_t* value) {
    if (!value) return 0;
    return int32_t(wcstol(value, nullptr, 10));
}

void DBParmClose(RequestBlock*, void* list) { HostFree(list); }
