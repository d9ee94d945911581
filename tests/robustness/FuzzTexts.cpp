// Random texts of every length and alphabet; see FuzzTexts.h for the two
// things they never hold.
#include "tests/robustness/FuzzTexts.h"

#include <algorithm>

namespace {

// Builds random wide strings from a shared random generator: a weighted draw fixes the length, a
// second draw fixes a set of alphabet bits, and a loop then picks one alphabet from the set for
// each piece until the length is filled. Single units come from Unit(), while surrogate pairs and
// printf directives are assembled in Text() because they span several units. A last pass breaks up
// line breaks.
enum Alphabet {
    Ascii = 1 << 0,
    Directives = 1 << 1,   // %s %n %p ... in case a text is ever taken as a format
    Controls = 1 << 2,
    Latin = 1 << 3,
    Cjk = 1 << 4,
    Astral = 1 << 5,       // U+10000..U+10FFFF as surrogate pairs
    Specials = 1 << 6,     // BOM, noncharacters, separators, replacement character
    Lone = 1 << 7,         // unpaired surrogates
    // A count of bit positions, not a flag: its value 8 equals Latin. Raise it with each new bit,
    // or Alphabets() and Text() will pass the bit over.
    AlphabetCount = 8,
};

const wchar_t* const kDirectives[] = {L"%s", L"%n", L"%p", L"%ls", L"%S", L"%d", L"%%", L"%08x", L"%*s"};
// Entries must stay outside kPasswordFirst..kPasswordLast, or FindPasswordCharacter() would take
// ordinary text for a password.
const wchar_t kSpecials[] = {0xFEFF, 0xFFFE, 0xFFFF, 0x200B, 0x2028, 0x2029, 0xFFFD, 0x00A0, 0xF8FF};

}  // namespace

size_t FuzzTexts::Length(size_t limit) {
    size_t length;
    const size_t roll = Pick(random_, 0, 99);
    if (roll < 8) length = 0;
    else if (roll < 30) length = Pick(random_, 1, 8);
    else if (roll < 58) length = Pick(random_, 9, 64);
    else if (roll < 76) length = Pick(random_, 65, 258);
    else if (roll < 84) length = Pick(random_, 255, 262);       // the name buffers
    else if (roll < 90) length = Pick(random_, 1990, 2010);     // the line buffer
    else if (roll < 96) length = Pick(random_, 4090, 4100);     // the sink's gather buffer
    else length = Pick(random_, 4101, 9000);
    // A small limit gathers the longer draws on itself: with limit 100, a roll of 80 draws 255 to
    // 262 and returns 100.
    return std::min(length, limit);
}

int FuzzTexts::Alphabets() {
    int set = 0;
    const size_t count = Pick(random_, 1, 3);
    for (size_t i = 0; i < count; ++i) set |= 1 << Pick(random_, 0, AlphabetCount - 1);
    // Picks may repeat, so a set of Lone alone can become empty here; Ascii then stands in.
    if (!loneSurrogates_) set &= ~Lone;
    return set ? set : Ascii;
}

wchar_t FuzzTexts::Unit(int alphabet) {
    switch (alphabet) {
    case Controls: {
        const size_t roll = Pick(random_, 0, 33);
        // Rolls 0 to 30 give 0x01 to 0x1F, so NUL never occurs.
        if (roll < 31) return wchar_t(roll + 1);                   // 0x01..0x1F
        return roll == 31 ? wchar_t(0x7F) : wchar_t(Pick(random_, 0x80, 0x9F));
    }
    case Latin: return wchar_t(Pick(random_, 0xA0, 0x52F));
    case Cjk: return wchar_t(Pick(random_, 0x4E00, 0x9FFF));
    case Specials: return kSpecials[Pick(random_, 0, sizeof kSpecials / sizeof kSpecials[0] - 1)];
    case Lone: return wchar_t(Pick(random_, 0xD800, 0xDFFF));
    default: return wchar_t(Pick(random_, 0x20, 0x7E));
    }
}

std::wstring FuzzTexts::Text(size_t limit) { return Text(Length(limit), Alphabets()); }

std::wstring FuzzTexts::Text(size_t length, int alphabets) {
    std::wstring text;
    text.reserve(length);
    int chosen[AlphabetCount];
    int count = 0;
    for (int i = 0; i < AlphabetCount; ++i)
        if (alphabets & (1 << i)) chosen[count++] = 1 << i;
    // Without this, count - 1 would wrap to a huge upper bound for Pick.
    if (count == 0) chosen[count++] = Ascii;
    while (text.size() < length) {
        const int alphabet = chosen[Pick(random_, 0, count - 1)];
        const size_t room = length - text.size();
        // With one unit of room left a pair would overrun length, so an ASCII unit is added
        // instead.
        if (alphabet == Astral && room >= 2) {
            // U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            const uint32_t code = uint32_t(Pick(random_, 0x10000, 0x10FFFF)) - 0x10000;
            text += wchar_t(0xD800 + (code >> 10));
            text += wchar_t(0xDC00 + (code & 0x3FF));
        } else if (alphabet == Directives) {
            const std::wstring directive = kDirectives[Pick(random_, 0, sizeof kDirectives / sizeof kDirectives[0] - 1)];
            // Cut to the room left: "%08x" with two units free becomes "%0".
            text += directive.substr(0, room);
        } else {
            text += Unit(alphabet == Astral ? Ascii : alphabet);
        }
    }
    // The log's own line break and a text that would complete one.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == L'\n' && (i == 0 || text[i - 1] == L'\r')) text[i] = L'\v';
    return text;
}
