// Bounded wide-text helpers. Every path and name buffer of the module holds
// at most capacity-1 characters and the terminator; copies and appends cut
// instead of failing.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cwchar>

// The module's path and name buffers.
constexpr size_t QxPathChars = 260;

inline bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Where a text cut to keep characters ends: one less when the last kept
// character would be the first half of a surrogate pair whose second half is
// cut off, so that a cut never leaves half a character behind.
inline size_t WholeCharacters(const wchar_t* text, size_t keep) {
    return keep > 0 && IsHighSurrogate(text[keep - 1]) ? keep - 1 : keep;
}

// Copies src into dst (capacity characters, terminator included), cutting.
inline void CopyBounded(wchar_t* dst, size_t capacity, const wchar_t* src) {
    if (capacity == 0) return;
    size_t i = 0;
    if (src) {
        for (; i + 1 < capacity && src[i]; ++i) dst[i] = src[i];
        if (src[i]) i = WholeCharacters(dst, i);
    }
    dst[i] = L'\0';
}

// Appends src to the text already in dst, cutting at capacity-1 characters.
inline void AppendBounded(wchar_t* dst, size_t capacity, const wchar_t* src) {
    size_t used = 0;
    while (used < capacity && dst[used]) ++used;
    if (used >= capacity) return;
    CopyBounded(dst + used, capacity - used, src);
}

inline size_t TextLength(const wchar_t* text) {
    size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

// A text is present when its pointer is set and it is not empty.
inline bool IsPresent(const wchar_t* text) { return text && text[0]; }

// The blanks that DBParm texts allow around keywords and values.
inline bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

inline wchar_t FoldAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c; }

// Compares at most count characters without regard to the case of A-Z.
inline bool EqualNoCase(const wchar_t* a, const wchar_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
        if (!a[i]) return true;
    }
    return true;
}

// printf-style formatting into a buffer of capacity characters, cut at
// capacity-1 and always terminated. The conversions are the platform's wide
// ones: "%s" takes a wide text, "%p" gives 16 upper-case hexadecimal digits.
inline void FormatBounded(wchar_t* dst, size_t capacity, const wchar_t* format, ...) {
    if (capacity == 0) return;
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(dst, capacity, format, args);
    va_end(args);
    if (n < 0 || size_t(n) >= capacity) dst[WholeCharacters(dst, capacity - 1)] = L'\0';
}
