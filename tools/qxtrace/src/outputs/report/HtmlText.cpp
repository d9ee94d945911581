// Escaping and number forms of the HTML report.
#include "outputs/report/HtmlText.h"

#include <cstdio>

#include "outputs/JsonText.h"

namespace qxtrace {

// Builds the report's text forms: log text escaped in a single pass, and counts grouped for
// reading. Markup characters become entities, while a NUL, or a byte at which Utf8SequenceLength
// gives 0, becomes U+FFFD and the scan resumes one byte on.
std::string Html(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&#39;"; ++i; continue;
      case '\0': out += "\xEF\xBF\xBD"; ++i; continue;
      default: break;
    }
    size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::string FormatCount(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Groups are counted from the right: 1234567 gets its spaces at i = 1 and i = 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += "\xE2\x80\x89";  // thin space
    out += digits[i];
  }
  return out;
}

}  // namespace qxtrace
