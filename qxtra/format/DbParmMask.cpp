// Password masking of DBParm texts: the value of every password keyword
// becomes "<******>", in a working copy taken from the connection's memory
// pool. The block's own text is never changed, and when the pool cannot
// supply the copy the caller gets nothing rather than the text in the clear.
// Relies on the host runtime's pool.
//
// A password can be spelt in more ways than the interface's own keyword: a
// connect string inside the DBParm takes ODBC's PWD and PASSWORD on every
// interface (and their numbered forms PWD1 to PWD3, PASSWORD1 to PASSWORD3),
// keywords match in any letter case with blanks before and after the "=",
// and a value may be quoted or braced. Other keywords hold secrets too (SQL
// Server's KeyStoreSecret, an access token, a key's passphrase): every
// keyword whose name ends in one of the secret names of kSecretNames is
// masked. So every interface masks its own keyword and those, and a value
// runs to the end of its attribute, never to the first quote or brace inside
// it: nothing of it may follow the mask.
// Where the text is unclear (a quote never closed), more is masked, never
// less. The text is followed as the host's DBParm parser reads it (pairs
// separated by commas, a value that opens with an apostrophe runs to the
// closing one, two apostrophes inside it standing for one), so that the
// apostrophe closing a DBParm string ends a connect-string value inside it.
// A value that runs past what another keyword's reader stops at takes that
// keyword's value with it.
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

// Where a keyword's value ends: at ";" as a connect string's (PWD,
// PASSWORD, wherever they stand), at "," as the interface's own DBParm
// keywords, or by where it stands: at "," for a DBParm pair of its own, at
// ";" inside a DBParm string (a connect string).
enum class ValueEnd : uint8_t { Semicolon, Comma, ByPlace };

// A secret keyword without its "=", and how its value ends. Numbered: the
// keyword may end in 1, 2 or 3, as the passwords of the factors of a
// multi-factor sign-in do in MySQL's ODBC driver (PWD1 to PWD3, PASSWORD1 to
// PASSWORD3).
struct PasswordName {
    const wchar_t* Name;
    size_t Chars;
    ValueEnd End;
    bool Numbered;
};

// The names that say a keyword's value is a secret. A name is found wherever
// it stands, so a keyword that ends in one holds a secret too (the Pwd of
// OldPwd, the Password of DS_Password, the Secret of KeyStoreSecret or
// ClientSecret, the Token of AccessToken); one that only begins with it
// (PWDX, TokenType) does not. Add a row to mask another kind of secret.
const PasswordName kSecretNames[] = {
    {L"PWD", 3, ValueEnd::Semicolon, true},
    {L"PASSWORD", 8, ValueEnd::Semicolon, true},
    {L"PASSPHRASE", 10, ValueEnd::ByPlace, false},
    {L"SECRET", 6, ValueEnd::ByPlace, false},
    {L"TOKEN", 5, ValueEnd::ByPlace, false},
    // I10's own keyword. The other interfaces' keywords end in PWD or
    // PASSWORD and so are masked on every interface; this one must be too,
    // since the interface that reads the DBParm is not always the one the
    // block's DBMS text names (a dialog connection's record names its own).
    {L"ENCRYPTIONPASS", 14, ValueEnd::ByPlace, false},
};
constexpr size_t kSecretNameCount = sizeof kSecretNames / sizeof kSecretNames[0];
// The interface's own keyword, then every secret name.
constexpr size_t kMaxNames = kSecretNameCount + 1;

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

// The length of the secret keyword that stands at at, up to and with its
// "=" and the blanks before it, or 0 when none does; inString: at stands
// inside a DBParm string. The interface's keyword comes first, so that one
// that ends in another (the Password of DS_Password) keeps its own rule.
size_t MatchKeyword(const wchar_t* at, const PasswordName* names, size_t count, bool inString,
                    bool* commaEnds) {
    for (size_t i = 0; i < count; ++i) {
        if (!EqualNoCase(at, names[i].Name, names[i].Chars)) continue;
        size_t length = names[i].Chars;
        if (names[i].Numbered && at[length] >= L'1' && at[length] <= L'3') ++length;
        while (IsBlank(at[length])) ++length;
        if (at[length] != L'=') continue;
        *commaEnds = names[i].End == ValueEnd::Comma || (names[i].End == ValueEnd::ByPlace && !inString);
        return length + 1;
    }
    return 0;
}

// Whether only blanks stand between at and the next comma or the end.
bool NothingBeforeComma(const wchar_t* at) {
    while (IsBlank(*at)) ++at;
    return !*at || *at == L',';
}

// One password value, read a character at a time beside the DBParm scan. It
// ends before the next ";" (PWD, PASSWORD) or "," (the interface's own
// keywords) outside braces and quotes, before the apostrophe that closes the
// DBParm string around a connect-string value, or at the end of the text.
// Braces close with "}" and quotes with their own character, a doubled one
// standing inside. Text that stands between a DBParm string's closing
// apostrophe and the pair's comma goes with the value: the parser drops it,
// and it may well be the rest of a password whose apostrophe was not
// doubled. A value that is a DBParm string of its own (PWD='...') runs past
// its closing apostrophe and whatever follows it up to the pair's comma (or
// a ";" for a connect-string keyword), which would otherwise show what the
// user may have meant as part of the password.
class ValueReader {
public:
    ValueReader() = default;
    // atValueStart: the DBParm parser stands between a pair's "=" and its
    // value, so blanks are skipped and an apostrophe opens a DBParm string.
    ValueReader(bool commaEnds, bool atValueStart)
        : commaEnds_(commaEnds), mode_(atValueStart ? Mode::Leading : Mode::Plain) {}

    bool operator==(const ValueReader& other) const {
        return commaEnds_ == other.commaEnds_ && mode_ == other.mode_ && close_ == other.close_ &&
               skipNext_ == other.skipNext_;
    }

    // Takes the character at at, before which scan stands and over which it
    // steps stepped characters; false when the value ends before it.
    bool Take(const wchar_t* at, const DbParmScan& scan, size_t stepped) {
        wchar_t c = *at;
        if (!c) return false;
        if (skipNext_) {
            skipNext_ = false;
            return true;
        }
        switch (mode_) {
        case Mode::Leading:
            if (IsBlank(c)) return true;
            if (c == L'\'') {
                mode_ = Mode::OwnString;
                return true;
            }
            mode_ = Mode::Plain;
            break;
        case Mode::OwnString:
            if (scan.InString()) return true;
            mode_ = Mode::AfterOwnString;
            [[fallthrough]];
        case Mode::AfterOwnString:
            return c != L',' && (commaEnds_ || c != L';');
        case Mode::ToComma:
            return c != L',';
        case Mode::Plain:
            break;
        }
        if (scan.ClosesString(at)) {
            if (!commaEnds_ && NothingBeforeComma(at + 1)) return false;
            mode_ = Mode::ToComma;
        } else if (close_) {
            // A doubled closing character stands inside; a single one
            // closes. (In a DBParm string the parser's own doubled
            // apostrophe is one character of the text.)
            if (c == close_) {
                if (stepped == 1 && at[1] == close_) skipNext_ = true;
                else close_ = 0;
            }
        } else if (c == (commaEnds_ ? L',' : L';')) {
            return false;
        } else if (c == L'{') {
            close_ = L'}';
        } else if (c == L'"' || c == L'\'') {
            // Inside a DBParm string an apostrophe of the connect string is
            // the doubled one; the single one closed the string above.
            close_ = c;
        }
        return true;
    }

private:
    // Blanks before the value; in the value's own DBParm string; after it;
    // in a plain value; after the DBParm string around it closed.
    enum class Mode : uint8_t { Leading, OwnString, AfterOwnString, Plain, ToComma };
    bool commaEnds_ = false;
    Mode mode_ = Mode::Plain;
    wchar_t close_ = 0;      // the character that ends the braces or quotes we are in
    bool skipNext_ = false;  // the second of a doubled closing character comes next
};

// Readers in the same state read alike and are kept once, so one value
// never needs more readers at a time than a reader has states (30); should
// it, the rest of the text is masked.
constexpr size_t kMaxReaders = 32;

// The end of what the mask of the value at value covers, with scan standing
// there; scan stands at the end afterwards. A value that runs past a comma,
// a quote or a brace which the reader of another keyword does not see may
// swallow that keyword (PWD=a,PoolPwd=b;c on an interface whose own keyword
// is PoolPwd: the DBParm parser reads PoolPwd as b;c). The value of every
// keyword inside is read beside it and masked with it, so the mask runs on
// to the farthest end among them; the readers go through the text together,
// so a text is read once however many keywords it holds.
const wchar_t* MaskedValueEnd(const wchar_t* value, DbParmScan& scan, const PasswordName* names, size_t count,
                              bool commaEnds) {
    ValueReader readers[kMaxReaders];
    size_t active = 0;
    readers[active++] = ValueReader(commaEnds, scan.Place() == DbParmPlace::ValueStart);
    const wchar_t* keywordEnd = nullptr;  // where the value of a keyword inside begins
    bool keywordCommaEnds = false;
    const wchar_t* at = value;
    for (;;) {
        if (at == keywordEnd) {
            ValueReader inner(keywordCommaEnds, scan.Place() == DbParmPlace::ValueStart);
            bool known = false;
            for (size_t i = 0; i < active; ++i) known = known || readers[i] == inner;
            if (!known) {
                if (active == kMaxReaders) return at + TextLength(at);
                readers[active++] = inner;
            }
            keywordEnd = nullptr;
        }
        DbParmScan before = scan;
        size_t stepped = *at ? scan.Step(at) : 0;
        size_t kept = 0;
        for (size_t i = 0; i < active; ++i) {
            if (!readers[i].Take(at, before, stepped)) continue;
            bool known = false;
            for (size_t j = 0; j < kept; ++j) known = known || readers[j] == readers[i];
            if (!known) readers[kept++] = readers[i];
        }
        active = kept;
        if (!*at || (active == 0 && !keywordEnd)) {
            scan = before;
            return at;
        }
        // A keyword inside a keyword (the Pwd of PoolPwd) is not one of its
        // own, as in the text outside a value.
        if (!keywordEnd) {
            size_t keywordChars = MatchKeyword(at, names, count, before.InString(), &keywordCommaEnds);
            if (keywordChars) keywordEnd = at + keywordChars;
        }
        at += stepped;
    }
}

// The secret keywords of an interface whose own keyword is keyword: that
// one first (unless it is a secret name whose value has an end of its own,
// as PWD's ends at ";"), then the secret names; gives their number.
size_t PasswordNames(const wchar_t* keyword, PasswordName (&names)[kMaxNames]) {
    size_t keywordChars = TextLength(keyword);
    if (keywordChars > 0 && keyword[keywordChars - 1] == L'=') --keywordChars;
    size_t count = 0;
    bool isSecretName = false;
    for (const PasswordName& name : kSecretNames)
        isSecretName = isSecretName || (name.End != ValueEnd::ByPlace && name.Chars == keywordChars &&
                                        EqualNoCase(keyword, name.Name, keywordChars));
    if (keywordChars > 0 && !isSecretName) names[count++] = PasswordName{keyword, keywordChars, ValueEnd::Comma, false};
    for (const PasswordName& name : kSecretNames) names[count++] = name;
    return count;
}

// How many places of text a secret keyword stands at: no text receives more
// masks than that.
size_t CountKeywords(const wchar_t* text, const wchar_t* keyword) {
    PasswordName names[kMaxNames];
    size_t count = PasswordNames(keyword, names), found = 0;
    bool commaEnds = false;
    for (const wchar_t* at = text; *at; ++at)
        if (MatchKeyword(at, names, count, false, &commaEnds)) ++found;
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
    PasswordName names[kMaxNames];
    size_t count = PasswordNames(keyword, names);

    DbParmScan scan;
    wchar_t* at = text;
    while (*at) {
        bool commaEnds = false;
        size_t keywordChars = MatchKeyword(at, names, count, scan.InString(), &commaEnds);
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
