// The keyword spellings the trace must mask, and the planting of passwords
// behind them. To plant a new spelling, add a row to kSpellings: the fuzz
// then plants it for the interfaces the row names.
#include "tests/robustness/PlantedPasswords.h"

#include <cwctype>

#include "tests/robustness/FuzzTexts.h"

namespace {

struct Spelling {
    // First three letters of the interface name (after the DBMS text's first
    // blank), compared without regard to case; L"" for every interface that
    // no row with a prefix names, L"*" for every interface.
    const wchar_t* Interface;
    // The keyword up to and including '='. Letters are planted in random case.
    const wchar_t* Keyword;
};

const Spelling kSpellings[] = {
    {L"ODB", L"PWD="},
    {L"JDB", L"PWD="},
    {L"ADO", L"PWD="},
    {L"ORA", L"PoolPwd="},
    {L"I10", L"EncryptionPass="},
    {L"KRN", L"DS_Password="},
    {L"MVT", L"DS_Password="},
    {L"", L"PWD="},
    // ODBC's own keywords reach the driver through any interface's connect
    // string, with blanks around the '=' if the user wrote them.
    {L"*", L"PWD="},
    {L"*", L"PASSWORD="},
    {L"*", L"Pwd ="},
    {L"*", L"Password = "},
    // Keywords whose name ends in a secret name hold secrets on every interface.
    {L"*", L"KeyStoreSecret="},
    {L"*", L"AccessToken = "},
    {L"*", L"SSLKeyPassphrase="},
    {L"*", L"OldPwd="},
    {L"*", L"ProxyPassword="},
    {L"*", L"EncryptionPass="},
};

bool SamePrefix(const std::wstring& name, const wchar_t* prefix) {
    for (size_t i = 0; i < 3; ++i)
        if (i >= name.size() || std::towupper(name[i]) != std::towupper(prefix[i])) return false;
    return true;
}

bool IsPwd(const std::wstring& keyword) {
    std::wstring upper;
    for (wchar_t c : keyword)
        if (c != L' ') upper += wchar_t(std::towupper(c));
    return upper == L"PWD=" || upper == L"PASSWORD=";
}

}  // namespace

std::vector<std::wstring> PlantedPasswords::Keywords(const std::wstring& interfaceName) const {
    std::vector<std::wstring> named, fallback;
    for (const Spelling& row : kSpellings) {
        const std::wstring prefix = row.Interface;
        if (prefix == L"*") {
            named.push_back(row.Keyword);
            fallback.push_back(row.Keyword);
        } else if (prefix.empty()) {
            fallback.push_back(row.Keyword);
        } else if (SamePrefix(interfaceName, row.Interface)) {
            named.push_back(row.Keyword);
        }
    }
    bool anyNamed = false;
    for (const Spelling& row : kSpellings)
        if (row.Interface[0] && row.Interface[0] != L'*' && SamePrefix(interfaceName, row.Interface)) anyNamed = true;
    return anyNamed ? named : fallback;
}

std::wstring PlantedPasswords::RandomCase(const std::wstring& keyword) {
    std::wstring text = keyword;
    for (wchar_t& c : text)
        c = Chance(random_, 50) ? wchar_t(std::towupper(c)) : wchar_t(std::towlower(c));
    return text;
}

// Letters and digits, every other one a password character (U+E000..U+EFFF).
std::wstring PlantedPasswords::Password() {
    static const wchar_t kPlain[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::wstring text;
    const size_t length = Pick(random_, 1, 24);
    for (size_t i = 0; i < length; ++i)
        text += i % 2 ? kPlain[Pick(random_, 0, sizeof kPlain / sizeof kPlain[0] - 2)]
                      : wchar_t(Pick(random_, kPasswordFirst, kPasswordLast));
    return text;
}

// One keyword and its value. A PWD or PASSWORD value ends at ';', every
// other keyword's at a comma, unless the value is quoted: in braces (with
// "}}" for a brace inside) or, outside an apostrophe-quoted string, in
// apostrophes (with "''" inside). Quoted values may hold the delimiters.
std::wstring PlantedPasswords::Pair(const std::wstring& interfaceName, bool inString) {
    const std::vector<std::wstring> keywords = Keywords(interfaceName);
    const std::wstring keyword = RandomCase(keywords[Pick(random_, 0, keywords.size() - 1)]);
    std::wstring password = Password();
    planted_.push_back(password);
    const size_t form = Pick(random_, 0, inString ? 1 : 2);
    switch (form) {
    case 1: {
        std::wstring braced = L"{";
        for (wchar_t c : password) {
            braced += c;
            if (Chance(random_, 15)) braced += Chance(random_, 50) ? L";" : L",";
            if (Chance(random_, 10)) braced += L"}}";
        }
        return keyword + braced + L"}";
    }
    case 2: {
        std::wstring quoted = L"'";
        for (wchar_t c : password) {
            quoted += c;
            if (Chance(random_, 15)) quoted += IsPwd(keyword) ? L";" : L",";
            if (Chance(random_, 10)) quoted += L"''";
        }
        return keyword + quoted + L"'";
    }
    default: return keyword + password;
    }
}

size_t FindPasswordCharacter(const std::wstring& text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] >= kPasswordFirst && text[i] <= kPasswordLast) return i;
    return std::wstring::npos;
}
