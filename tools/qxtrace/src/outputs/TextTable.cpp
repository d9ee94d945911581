// A plain-text table for the terminal.
#include "outputs/TextTable.h"

#include <algorithm>
#include <cstdio>

namespace qxtrace {

namespace {

// Characters, not bytes: a UTF-8 continuation byte takes no column.
size_t Columns(const std::string& s) {
  size_t n = 0;
  // Counts the bytes that start a character: "é" is two bytes in UTF-8 and adds one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Shortens to `max` characters with the dots included: at 40, a longer text keeps 37 and gets
// "...". `max` must be at least 3, as the subtraction below is unsigned.
std::string Cut(const std::string& s, size_t max) {
  if (Columns(s) <= max) return s;
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {
      // Stops only where a new character starts, so the last one kept has all its bytes.
      if (n == max - 3) break;
      ++n;
    }
    out.push_back(s[i]);
  }
  return out + "...";
}

}  // namespace

TextTable::TextTable(std::vector<std::string> headings, size_t max_cell) : max_cell_(max_cell) {
  for (auto& h : headings) {
    bool right = !h.empty() && h[0] == '>';
    right_.push_back(right);
    head_.push_back(right ? h.substr(1) : h);
  }
}

void TextTable::Add(std::vector<std::string> row) {
  // Missing cells become empty and surplus ones are dropped; Print relies on each row being as
  // long as the headings.
  row.resize(head_.size());
  // Blanks are collapsed before cutting, so they don't use up the width.
  for (auto& c : row) c = Cut(OneLine(c), max_cell_);
  rows_.push_back(std::move(row));
}

void TextTable::Print(std::ostream& out, const std::string& indent) const {
  std::vector<size_t> w(head_.size());
  for (size_t i = 0; i < head_.size(); ++i) w[i] = Columns(head_[i]);
  for (const auto& r : rows_) {
    for (size_t i = 0; i < r.size(); ++i) w[i] = std::max(w[i], Columns(r[i]));
  }
  auto line = [&](const std::vector<std::string>& r) {
    std::string s = indent;
    for (size_t i = 0; i < r.size(); ++i) {
      // Cannot go below zero, as w[i] is the widest cell of the column, heading included.
      std::string pad(w[i] - Columns(r[i]), ' ');
      bool last = i + 1 == r.size();
      if (right_[i]) {
        s += pad + r[i];
      } else {
        s += r[i];
        if (!last) s += pad;
      }
      if (!last) s += "  ";
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out << s << '\n';
  };
  line(head_);
  for (const auto& r : rows_) line(r);
}

std::string TextTable::Ms(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", ms);
  return buf;
}

std::string TextTable::OneLine(const std::string& text) {
  std::string s;
  s.reserve(text.size());
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = true;
      continue;
    }
    // A run of blanks is written as one space only once another character follows, which drops
    // those at both ends: " a \n b " becomes "a b".
    if (blank && !s.empty()) s.push_back(' ');
    blank = false;
    s.push_back(c);
  }
  return s;
}

}  // namespace qxtrace
