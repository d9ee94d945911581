// Text as the exports write it: JSON string literals made in one pass (the
// exports write one per field of every request, so this is their hot path),
// UTF-8 checked on the way, and short one-line labels of long texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "outputs/TextBuffer.h"

namespace qxtrace {

// Length of the valid UTF-8 sequence that starts at s[i], 0 when none does.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// Appends `s` as a JSON string literal, quotes included. Bytes that are not
// UTF-8 become U+FFFD rather than failing the export.
void AppendJsonString(std::string& out, std::string_view s);
void AppendJsonString(TextBuffer& out, std::string_view s);
std::string JsonString(std::string_view s);
// The same without the quotes: a literal made of several pieces. (Pieces
// joined at an ASCII byte escape as their whole would.)
void AppendJsonChars(TextBuffer& out, std::string_view s);
// The same as the JSON library's dump writes it (\b and \f as such), for
// outputs that keep its form; false, with nothing appended, when `s` is not
// UTF-8 (the library's dump then fails).
bool AppendJsonStringAsLibrary(TextBuffer& out, std::string_view s);
// A JSON document as the library's dump writes it (`indent` as there), but
// with bytes that are not UTF-8 as U+FFFD, as the exports write them: a log
// file named in another encoding must not fail the command.
std::string JsonDocument(const nlohmann::json& j, int indent);

// Appends the decimal digits of `v`, made in place: a record has a handful
// of numbers, and a log has millions of records.
void AppendDecimal(std::string& out, int64_t v);
inline void AppendDecimal(TextBuffer& out, int64_t v) { out.decimal(v); }

// The first line of a text with its runs of blanks folded, cut to `max`
// characters with "..." when it was longer, and " ..." after it when more
// lines follow: a label for a slice or a bar.
std::string ShortLabel(const std::string& text, size_t max);
void AppendShortLabel(std::string& out, std::string_view text, size_t max);

// `s` itself when it holds at most `max` bytes; else its first `max` bytes
// or fewer (never cut inside a character) and a marker that says how long
// the whole text is: "… [cut: 5,242,880 bytes in all]".
std::string CapText(std::string_view s, size_t max);

}  // namespace qxtrace
