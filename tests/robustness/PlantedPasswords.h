// Passwords planted in DBParm texts, and the spellings they are planted with.
//
// The spellings are one table (PlantedPasswords.cpp): for each interface, the
// keyword forms the masking must hide. A password value is made of letters
// and digits interleaved with characters of U+E000..U+EFFF, which no other
// text of the fuzz holds: any such character in the log is a piece of a
// password in the clear, however the masking went wrong.
#pragma once
#include <random>
#include <string>
#include <vector>

class PlantedPasswords {
public:
    explicit PlantedPasswords(std::mt19937_64& random) : random_(random) {}

    // A DBParm text for a connection whose DBMS text names interfaceName,
    // holding zero or more planted passwords among other pairs; qxTrace, when
    // not empty, adds the pair "QXTrace=<qxTrace>". noise makes the other
    // keys and values.
    template <typename Noise>
    std::wstring DbParm(const std::wstring& interfaceName, const std::wstring& qxTrace, Noise noise);

    // Every password planted so far, in full.
    const std::vector<std::wstring>& Planted() const { return planted_; }
    void Forget() { planted_.clear(); }

    // The keyword forms planted for an interface, in random letter case.
    std::vector<std::wstring> Keywords(const std::wstring& interfaceName) const;

private:
    std::wstring Password();
    std::wstring Pair(const std::wstring& interfaceName, bool inString);
    std::wstring RandomCase(const std::wstring& keyword);

    std::mt19937_64& random_;
    std::vector<std::wstring> planted_;
};

// Index of the first password character in text, or npos.
size_t FindPasswordCharacter(const std::wstring& text);

template <typename Noise>
std::wstring PlantedPasswords::DbParm(const std::wstring& interfaceName, const std::wstring& qxTrace, Noise noise) {
    std::uniform_int_distribution<int> pieces(0, 4);
    std::wstring text;
    const int count = pieces(random_);
    for (int i = 0; i < count; ++i) {
        if (!text.empty()) text += L',';
        switch (std::uniform_int_distribution<int>(0, 3)(random_)) {
        case 0: text += Pair(interfaceName, false); break;
        case 1: {  // a connect string in apostrophes, the password among its ';' pairs
            // A host quotes the text it puts in the string: an apostrophe in it is doubled.
            std::wstring database;
            for (wchar_t c : noise()) database += c == L'\'' ? std::wstring(L"''") : std::wstring(1, c);
            text += L"ConnectString='Driver=X;" + Pair(interfaceName, true) + L";Database=" + database + L"'";
            break;
        }
        case 2: {
            // Another pair. Its key and value may hold anything that leaves
            // the pairs as they are: no comma, no '=' or apostrophe in the key,
            // and no value that opens a quoted string (which would take the
            // pairs after it into its value).
            std::wstring key, value = L"v";
            for (wchar_t c : noise())
                if (c != L',' && c != L'=' && c != L'\'') key += c;
            for (wchar_t c : noise())
                if (c != L',') value += c;
            text += L"K" + key + L"=" + value;
            break;
        }
        default: text += L"DisableBind=1"; break;
        }
    }
    if (!qxTrace.empty()) text += (text.empty() ? L"" : L",") + std::wstring(L"QXTrace=") + qxTrace;
    return text;
}
