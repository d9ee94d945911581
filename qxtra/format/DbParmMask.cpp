// Password masking of DBParm texts: the value of every password keyword
// becomes "<******>", in a working copy taken from the connection's memory
// pool. The block's own text is never changed, and when the pool cannot
// supply the copy the caller gets nothing rather than the text in the clear.
// Relies on the host runtime's pool.
//
// A password can be spelt in more ways than the interface's own keyword: a
// connect string inside the DBParm takes ODBC's PWD and PASSWORD on every
// interface, keywords match in any letter case with blanks before and after
// the "=", and a value may be quoted or braced. So every interface masks its
// own keyword and those two, and a value runs to the end of its attribute,
// never to the first quote or brace inside it: nothing of it may follow the
// mask. Where the text is unclear (a quote never closed), more is masked,
// never less. The text is followed as the host's DBParm parser reads it
// (pairs separated by commas, a value that opens with an apostrophe runs to
// the closing one, two apostrophes inside it standing for one), so that the
// apostrophe closing a DBParm string ends a connect-string value inside it.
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

// A password keyword without its "=", and how its value ends: a connect
// string's (PWD, PASSWORD) at ";", the interface's own DBParm keywords at ",".
struct PasswordName {
    const wchar_t* Name;
    size_t Chars;
    bool CommaEnds;
};

// Where the DBParm parser stands: in a pair's keyword, between its "=" and
// its value, in an unquoted value, in an apostrophe-quoted value, or after
// the closing apostrophe (text the parser drops up to the next comma).
enum class DbParmPlace { Keyword, ValueStart, Value, Quoted, AfterQuoted };

class DbParmScan {
public:
    DbParmPlace Place() const { return place_; }
    bool InString() const { return place_ == DbParmPlace::Quoted; }
    // Whether the apostrophe at at closes the DBParm string it stands in.
    bool ClosesString(const wchar_t* at) const { return InString() && at[0] == L'\'' && at[1] != L'\''; }

    // Steps over the character at at, or both of a doubled apostrophe in a
    // string; gives how many it stepped over.
    size_t Step(const wchar_t* at) {
        wchar_t c = *at;
        switch (place_) {
        case DbParmPlace::Keyword:
            if (c == L'=') place_ = DbParmPlace::ValueStart;
            break;
        case DbParmPlace::ValueStart:
            if (c == L'\'') place_ = DbParmPlace::Quoted;
            else if (c == L',') place_ = DbParmPlace::Keyword;
            else if (!IsBlank(c)) place_ = DbParmPlace::Value;
            break;
        case DbParmPlace::Value:
        case DbParmPlace::AfterQuoted:
            if (c == L',') place_ = DbParmPlace::Keyword;
            break;
        case DbParmPlace::Quoted:
            if (c == L'\'') {
                if (at[1] == L'\'') return 2;
                place_ = DbParmPlace::AfterQuoted;
            }
            break;
        }
        return 1;
    }

private:
    DbParmPlace place_ = DbParmPlace::Keyword;
};

// The length of the password keyword that stands at at, up to and with its
// "=" and the blanks before it, or 0 when none does. The interface's keyword
// comes first, so that one that ends in another (the Password of
// DS_Password) keeps its own rule.
size_t MatchKeyword(const wchar_t* at, const PasswordName* names, size_t count, bool* commaEnds) {
    for (size_t i = 0; i < count; ++i) {
        if (!EqualNoCase(at, names[i].Name, names[i].Chars)) continue;
        size_t length = names[i].Chars;
        while (IsBlank(at[length])) ++length;
        if (at[length] != L'=') continue;
        *commaEnds = names[i].CommaEnds;
        return length + 1;
    }
    return 0;
}

// The end of a value that is a DBParm string of its own (PWD='...'): past
// the closing apostrophe and whatever follows it up to the pair's comma (or
// a ";" for a connect-string keyword), which would otherwise show what the
// user may have meant as part of the password.
const wchar_t* QuotedValueEnd(const wchar_t* at, DbParmScan& scan, bool commaEnds) {
    at += scan.Step(at);  // the opening apostrophe
    while (*at && scan.InString()) at += scan.Step(at);
    while (*at && *at != L',' && (commaEnds || *at != L';')) at += scan.Step(at);
    return at;
}

// Whether only blanks stand between at and the next comma or the end.
bool NothingBeforeComma(const wchar_t* at) {
    while (IsBlank(*at)) ++at;
    return !*at || *at == L',';
}

// The end of the value that begins at value, with scan standing there: the
// next ";" (PWD, PASSWORD) or "," (the interface's own keywords) outside
// braces and quotes, the apostrophe that closes the DBParm string around a
// connect-string value, or the end of the text. Braces close with "}" and
// quotes with their own character, a doubled one standing inside. Text that
// stands between a DBParm string's closing apostrophe and the pair's comma
// goes with the value: the parser drops it, and it may well be the rest of a
// password whose apostrophe was not doubled.
const wchar_t* ValueEnd(const wchar_t* value, DbParmScan& scan, bool commaEnds) {
    const wchar_t* at = value;
    if (scan.Place() == DbParmPlace::ValueStart) {
        while (IsBlank(*at)) at += scan.Step(at);
        if (*at == L'\'') return QuotedValueEnd(at, scan, commaEnds);
    }
    wchar_t close = 0;       // the character that ends the braces or quotes we are in
    bool toComma = false;    // the DBParm string closed with text after it
    for (wchar_t c = *at; c; c = *at) {
        if (toComma) {
            if (c == L',') break;
        } else if (scan.ClosesString(at)) {
            if (!commaEnds && NothingBeforeComma(at + 1)) break;
            toComma = true;
        } else if (close) {
            if (c == close) {
                // A doubled closing character stands inside; a single one
                // closes. (In a DBParm string the parser's own doubled
                // apostrophe is one character of the text.)
                size_t stepped = scan.Step(at);
                at += stepped;
                if (stepped == 1 && *at == close) at += scan.Step(at);
                else close = 0;
                continue;
            }
        } else if (c == (commaEnds ? L',' : L';')) {
            break;
        } else if (c == L'{') {
            close = L'}';
        } else if (c == L'"' || c == L'\'') {
            // Inside a DBParm string an apostrophe of the connect string is
            // the doubled one; the single one closed the string above.
            close = c;
        }
        at += scan.Step(at);
    }
    return at;
}

// The end of what the mask of the value at value covers, with scan standing
// there. A value that runs past a comma, a quote or a brace which the reader
// of another keyword does not see may swallow that keyword (PWD=a,PoolPwd=b;c
// on an interface whose own keyword is PoolPwd: the DBParm parser reads
// PoolPwd as b;c); the value of every keyword inside is masked with it, so
// the mask runs on to the farthest end among them.
const wchar_t* MaskedValueEnd(const wchar_t* value, DbParmScan& scan, const PasswordName* names, size_t count,
                              bool commaEnds) {
    DbParmScan inside = scan;
    const wchar_t* end = ValueEnd(value, scan, commaEnds);
    for (const wchar_t* at = value; at < end; at += inside.Step(at)) {
        bool innerCommaEnds = false;
        size_t keywordChars = MatchKeyword(at, names, count, &innerCommaEnds);
        if (keywordChars == 0) continue;
        DbParmScan inner = inside;
        for (size_t i = 0; i < keywordChars; ++i) inner.Step(at + i);
        const wchar_t* innerEnd = ValueEnd(at + keywordChars, inner, innerCommaEnds);
        if (innerEnd > end) {
            end = innerEnd;
            scan = inner;
        }
    }
    return end;
}

// The password keywords of an interface whose own keyword is keyword: that
// one first, then ODBC's PWD and PASSWORD; gives their number.
size_t PasswordNames(const wchar_t* keyword, PasswordName (&names)[3]) {
    const PasswordName odbc[] = {{L"PWD", 3, false}, {L"PASSWORD", 8, false}};
    size_t keywordChars = TextLength(keyword);
    if (keywordChars > 0 && keyword[keywordChars - 1] == L'=') --keywordChars;
    size_t count = 0;
    bool isOdbcName = false;
    for (const PasswordName& name : odbc)
        isOdbcName = isOdbcName || (name.Chars == keywordChars && EqualNoCase(keyword, name.Name, keywordChars));
    if (keywordChars > 0 && !isOdbcName) names[count++] = PasswordName{keyword, keywordChars, true};
    for (const PasswordName& name : odbc) names[count++] = name;
    return count;
}

// How many places of text a password keyword stands at: no text receives
// more masks than that.
size_t CountKeywords(const wchar_t* text, const wchar_t* keyword) {
    PasswordName names[3];
    size_t count = PasswordNames(keyword, names), found = 0;
    bool commaEnds = false;
    for (const wchar_t* at = text; *at; ++at)
        if (MatchKeyword(at, names, count, &commaEnds)) ++found;
    return found;
}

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

// The rest of the text is moved in place behind each mask, so no temporary
// text is needed; the masking fails only for a missing text.
bool MaskPassword(TraceContext*, wchar_t* text, const wchar_t* keyword) {
    if (!text) return false;
    PasswordName names[3];
    size_t count = PasswordNames(keyword, names);

    DbParmScan scan;
    wchar_t* at = text;
    while (*at) {
        bool commaEnds = false;
        size_t keywordChars = MatchKeyword(at, names, count, &commaEnds);
        if (keywordChars == 0) {
            at += scan.Step(at);
            continue;
        }
        // The keyword holds no apostrophe, so the scan steps one by one.
        for (size_t i = 0; i < keywordChars; ++i) scan.Step(at + i);
        wchar_t* value = at + keywordChars;
        const wchar_t* end = MaskedValueEnd(value, scan, names, count, commaEnds);
        std::memmove(value + kMaskChars, end, (TextLength(end) + 1) * sizeof(wchar_t));
        std::memcpy(value, kMask, kMaskChars * sizeof(wchar_t));
        at = value + kMaskChars;
    }
    return true;
}

wchar_t* MaskedDbParm(TraceContext* context) {
    if (!context || !context->Block) return nullptr;
    RequestBlock* block = context->Block;
    const wchar_t* source = block->DbParmText;
    if (!IsPresent(source)) return nullptr;

    const wchar_t* keyword = PasswordKeyword(block->DbmsText);
    size_t chars = TextLength(source);
    size_t capacity = chars + CountKeywords(source, keyword) * kMaskChars + 1;
    auto* copy = static_cast<wchar_t*>(PoolAlloc(block->MemoryPool, capacity * sizeof(wchar_t), 0));
    if (!copy) return nullptr;
    std::memcpy(copy, source, (chars + 1) * sizeof(wchar_t));
    if (!MaskPassword(context, copy, keyword)) {
        PoolFree(block->MemoryPool, copy);
        return nullptr;
    }
    return copy;
}
