// JSON string literals, UTF-8 checks and short labels for the exports.
#include "outputs/JsonText.h"

#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "outputs/ByteScan.h"

namespace qxtrace {

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  if (n == 2 && c < 0xC2) return 0;                              // overlong
  if (n == 3 && c == 0xE0 && c1 < 0xA0) return 0;                // overlong
  if (n == 3 && c == 0xED && c1 >= 0xA0) return 0;               // a surrogate
  if (n == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90))) return 0;
  return n;
}

namespace {

// Whether any of the eight bytes at `p` needs more than a copy: below 0x20,
// a quote, a backslash, or not ASCII.
bool NeedsJsonWork(const char* p) {
  uint64_t w = WordAt(p);
  return (w & kHighBits) | AnyByteBelow(w, 0x20) | AnyByteIs(w, '"') | AnyByteIs(w, '\\');
}

// One body for both kinds of buffer (the exports' TextBuffer, the
// std::string of the report and the labels) and both forms: the exports'
// (U+FFFD for what is not UTF-8) and the JSON library's (\b and \f as
// such, and false for what is not UTF-8, the rest of the text not written).
template <bool kLibraryForm, typename Out, bool kQuotes = true>
bool AppendJsonTo(Out& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  if (kQuotes) out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy the run of characters that need nothing, found eight bytes at a
    // time where it is long (statements are).
    size_t run = i;
    while (run + 8 <= s.size() && !NeedsJsonWork(s.data() + run)) run += 8;
    while (run < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8SequenceLength(s, i);
      if (n == 0) {
        if (kLibraryForm) return false;
        out.append("\xEF\xBF\xBD", 3);
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    const char* escape = nullptr;  // a two-character escape, else \u00XX
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = kLibraryForm ? "\\b" : nullptr; break;
      case '\f': escape = kLibraryForm ? "\\f" : nullptr; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default: break;
    }
    if (escape) {
      out.append(escape, 2);
    } else {
      out.append("\\u00", 4);
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    ++i;
  }
  if (kQuotes) out += '"';
  return true;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) { AppendJsonTo<false>(out, s); }
void AppendJsonString(TextBuffer& out, std::string_view s) { AppendJsonTo<false>(out, s); }
void AppendJsonChars(TextBuffer& out, std::string_view s) { AppendJsonTo<false, TextBuffer, false>(out, s); }

bool AppendJsonStringAsLibrary(TextBuffer& out, std::string_view s) {
  const size_t before = out.size();
  if (AppendJsonTo<true>(out, s)) return true;
  out.truncate(before);
  return false;
}

std::string JsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendJsonString(out, s);
  return out;
}

void AppendShortLabel(std::string& out, std::string_view text, size_t max) {
  const size_t begin = out.size();
  size_t chars = 0;
  bool blank = false;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      // A statement of several lines: show that more follows.
      if (text.find_first_not_of(" \t\r\n", i) != std::string_view::npos) out += " ...";
      return;
    }
    if (c == ' ' || c == '\t') {
      blank = out.size() > begin;
      ++i;
      continue;
    }
    // Count characters, not bytes: continuation bytes of UTF-8 do not start one.
    if ((c & 0xC0) == 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (chars + (blank ? 1 : 0) >= max) {
      out += "...";
      return;
    }
    if (blank) {
      out += ' ';
      ++chars;
      blank = false;
    }
    // This character and the ASCII word after it, as far as `max` lets it
    // go, are copied at once: a label is made for every request.
    size_t end = i + 1;
    ++chars;
    while (end < text.size() && chars < max) {
      unsigned char d = static_cast<unsigned char>(text[end]);
      if (d >= 0x80 || d == ' ' || d == '\t' || d == '\r' || d == '\n') break;
      ++end;
      ++chars;
    }
    out.append(text.data() + i, end - i);
    i = end;
  }
}

std::string ShortLabel(const std::string& text, size_t max) {
  std::string out;
  AppendShortLabel(out, text, max);
  return out;
}

std::string CapText(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  std::string n = std::to_string(s.size()), grouped;
  for (size_t i = 0; i < n.size(); ++i) {
    if (i && (n.size() - i) % 3 == 0) grouped += ',';
    grouped += n[i];
  }
  return std::string(s.substr(0, cut)) + "\u2026 [cut: " + grouped + " bytes in all]";
}

void AppendDecimal(std::string& out, int64_t v) {
  char digits[24];
  out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
}

std::string JsonDocument(const nlohmann::json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qxtrace
