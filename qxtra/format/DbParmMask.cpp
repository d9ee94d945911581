// Password masking of DBParm texts: the value after the interface's password
// keyword becomes "<******>" wherever the keyword stands, in a working copy
// taken from the connection's memory pool. The block's own text is never
// changed, and when the pool cannot supply the copy the caller gets nothing
// rather than the text in the clear. Relies on the host runtime's pool.
#include "qxtra/format/DbParmMask.h"

#include <cstring>

#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

const wchar_t kMask[] = L"<******>";
constexpr size_t kMaskChars = sizeof kMask / sizeof kMask[0] - 1;
const wchar_t kDefaultKeyword[] = L"PWD=";

struct KeywordRow {
    const wchar_t* Prefix;
    const wchar_t* Keyword;
};

const KeywordRow kKeywords[] = {
    {L"ODB", L"PWD="},       {L"JDB", L"PWD="},
    {L"ADO", L"PWD="},       {L"ORA", L"PoolPwd="},
    {L"I10", L"EncryptionPass="}, {L"KRN", L"DS_Password="},
    {L"MVT", L"DS_Password="},
};

// Where keyword next stands in text at or after from, letters compared
// without regard to case; null when nowhere.
wchar_t* FindKeyword(wchar_t* from, const wchar_t* keyword, size_t keywordChars) {
    for (wchar_t* at = from; *at; ++at)
        if (EqualNoCase(at, keyword, keywordChars)) return at;
    return nullptr;
}

// Upper bound of the masks text can receive: each keyword occurrence yields
// at most one.
size_t CountKeywords(const wchar_t* text, const wchar_t* keyword, size_t keywordChars) {
    size_t count = 0;
    for (const wchar_t* at = text; *at;) {
        if (EqualNoCase(at, keyword, keywordChars)) {
            ++count;
            at += keywordChars;
        } else {
            ++at;
        }
    }
    return count;
}

// Where a quoted value that opens at value ends: just past the closing
// quote, a doubled closing quote ('' or }}) being part of the value; null
// when it is never closed.
wchar_t* QuotedEnd(wchar_t* value, wchar_t close) {
    for (wchar_t* at = value + 1; *at; ++at) {
        if (*at != close) continue;
        if (at[1] != close) return at + 1;
        ++at;
    }
    return nullptr;
}

// "PWD=" values run to ";" or an apostrophe (a comma may be part of them);
// every other keyword's value runs to a comma. A value that is itself quoted
// (PWD='secret' or the connect-string form PWD={secret}) runs to its closing
// quote instead: ending it at the opening quote would leave the password
// itself in the clear behind the mask. Inside an apostrophe-quoted DBParm
// string an apostrophe right after the keyword closes that string (an empty
// password), and a doubled apostrophe stands for one that belongs to the
// password, so neither may end the value early.
wchar_t* ValueEnd(wchar_t* value, bool pwdKeyword, bool inString) {
    if (*value == L'{' || (*value == L'\'' && !inString)) {
        if (wchar_t* end = QuotedEnd(value, *value == L'{' ? L'}' : L'\'')) return end;
    }
    for (; *value; ++value) {
        if (inString && value[0] == L'\'' && value[1] == L'\'') {
            ++value;
            continue;
        }
        if (pwdKeyword ? (*value == L';' || *value == L'\'') : *value == L',') break;
    }
    return value;
}

// Where the masking stands in the DBParm's own grammar (the host runtime's
// DBParm parser): comma-separated Keyword=Value pairs, in which only a value
// that begins with an apostrophe (after blanks) is a quoted string, running
// to the next single apostrophe ("''" stands for one inside it). An
// apostrophe anywhere else is an ordinary character: counting every
// apostrophe would take an O'Brien in one value for the start of a string
// and leave a quoted password after it in the clear.
class QuoteState {
public:
    bool InString() const { return state_ == String; }

    // Follows the characters of [from, to).
    void Follow(const wchar_t* from, const wchar_t* to) {
        for (const wchar_t* at = from; at < to; ++at) {
            const wchar_t c = *at;
            switch (state_) {
            case Keyword:
                if (c == L'=') state_ = ValueStart;
                break;
            case ValueStart:
                if (c == L'\'') state_ = String;
                else if (c == L',') state_ = Keyword;
                else if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') state_ = Value;
                break;
            case Value:
                if (c == L',') state_ = Keyword;
                break;
            case String:
                if (c == L'\'') {
                    if (at[1] == L'\'') ++at;
                    else state_ = Value;
                }
                break;
            }
        }
    }

private:
    enum { Keyword, ValueStart, Value, String } state_ = Keyword;
};

}  // namespace

const wchar_t* PasswordKeyword(const wchar_t* dbmsText) {
    if (!dbmsText) return kDefaultKeyword;
    const wchar_t* name = wcschr(dbmsText, L' ');
    if (!name) return kDefaultKeyword;
    while (*name == L' ') ++name;
    for (const KeywordRow& row : kKeywords)
        if (EqualNoCase(name, row.Prefix, 3)) return row.Keyword;
    return kDefaultKeyword;
}

// The masking moves the rest of the text in place, so it needs no temporary
// text; it fails only for a missing text.
bool MaskPassword(TraceContext*, wchar_t* text, const wchar_t* keyword) {
    if (!text) return false;
    size_t keywordChars = TextLength(keyword);
    if (keywordChars == 0) return true;
    bool pwdKeyword = EqualNoCase(keyword, kDefaultKeyword, keywordChars + 1);
    // Whether the text at the keyword stands inside an apostrophe-quoted
    // string, followed along the unmasked text and across each value before
    // the mask replaces it.
    QuoteState quotes;
    wchar_t* scanned = text;
    for (wchar_t* at = FindKeyword(text, keyword, keywordChars); at;
         at = FindKeyword(at, keyword, keywordChars)) {
        wchar_t* value = at + keywordChars;
        quotes.Follow(scanned, value);
        wchar_t* end = ValueEnd(value, pwdKeyword, quotes.InString());
        quotes.Follow(value, end);
        std::memmove(value + kMaskChars, end, (TextLength(end) + 1) * sizeof(wchar_t));
        std::memcpy(value, kMask, kMaskChars * sizeof(wchar_t));
        at = value + kMaskChars;
        scanned = at;
    }
    return true;
}

wchar_t* MaskedDbParm(TraceContext* context) {
    if (!context || !context->Block) return nullptr;
    RequestBlock* block = context->Block;
    const wchar_t* source = block->DbParmText;
    if (!IsPresent(source)) return nullptr;

    const wchar_t* keyword = PasswordKeyword(block->DbmsText);
    size_t keywordChars = TextLength(keyword);
    size_t chars = TextLength(source);
    size_t capacity = chars + CountKeywords(source, keyword, keywordChars) * kMaskChars + 1;
    auto* copy = static_cast<wchar_t*>(PoolAlloc(block->MemoryPool, capacity * sizeof(wchar_t), 0));
    if (!copy) return nullptr;
    std::memcpy(copy, source, (chars + 1) * sizeof(wchar_t));
    if (!MaskPassword(context, copy, keyword)) {
        PoolFree(block->MemoryPool, copy);
        return nullptr;
    }
    return copy;
}
