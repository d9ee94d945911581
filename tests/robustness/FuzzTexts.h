// Random wide texts for the fuzz: every length from empty to far past the
// module's 260-character name buffers, its 2000-character line buffer and the
// sink's 4096-character gather buffer, in every alphabet a host may hand over
// (controls, Latin and CJK letters, characters outside the Basic Multilingual
// Plane as surrogate pairs, noncharacters, a byte-order mark, printf
// directives, and, where a round allows it, lone surrogates).
//
// Two things no text ever holds: the pair "\r\n" (the log's own line break, by
// which the log check splits lines; a lone CR or LF is fine) and characters of
// U+E000..U+EFFF, which only planted passwords carry, so that any of them in
// the log is a password in the clear.
#pragma once
#include <cstddef>
#include <random>
#include <string>

constexpr wchar_t kPasswordFirst = 0xE000;
constexpr wchar_t kPasswordLast = 0xEFFF;

class FuzzTexts {
public:
    FuzzTexts(std::mt19937_64& random, bool loneSurrogates)
        : random_(random), loneSurrogates_(loneSurrogates) {}

    // A text of a random length, at most limit characters.
    std::wstring Text(size_t limit = 9000);
    // A text of exactly length UTF-16 units.
    std::wstring Text(size_t length, int alphabets);
    // A random length, weighted towards the module's buffer boundaries.
    size_t Length(size_t limit);

    bool LoneSurrogates() const { return loneSurrogates_; }

private:
    wchar_t Unit(int alphabet);
    int Alphabets();

    std::mt19937_64& random_;
    bool loneSurrogates_;
};

// Uniform integer in [low, high].
inline size_t Pick(std::mt19937_64& random, size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random);
}
// True with probability percent / 100.
inline bool Chance(std::mt19937_64& random, unsigned percent) { return Pick(random, 0, 99) < percent; }
