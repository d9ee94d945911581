// Statement fingerprints.
#include "analysis/Fingerprint.h"


namespace qxtrace {

namespace {

// Plain ASCII tests: the C library's are locale-dependent and slower.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsWordChar(char c) {
  return IsAlnum(c) || c == '_' || c == '$' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
}

bool EndsWithWord(const std::string& out, std::string_view word) {
  // `word` in lower case, as the output holds it, standing as a whole word.
  if (out.size() < word.size()) return false;
  if (out.compare(out.size() - word.size(), word.size(), word) != 0) return false;
  return out.size() == word.size() || !IsWordChar(out[out.size() - word.size() - 1]);
}

// Collapses "(?, ?, ?)" at the end of out into "(?+)" when it follows IN or
// VALUES (or a list of VALUES rows: "values (?+), (?+)" into "values (?+)").
void FoldList(std::string& out) {
  size_t open = out.rfind('(');
  if (open == std::string::npos) return;
  std::string_view inner(out.data() + open + 1, out.size() - open - 2);
  if (inner.empty()) return;
  bool only_literals = true;
  for (char c : inner) {
    if (c != '?' && c != ',' && c != ' ' && c != '+') { only_literals = false; break; }
  }
  if (!only_literals) return;
  std::string before = out.substr(0, open);
  while (!before.empty() && before.back() == ' ') before.pop_back();
  bool in_list = EndsWithWord(before, "in") || EndsWithWord(before, "values");
  // A further row of VALUES: drop it, the first row already stands for all.
  if (!in_list && before.size() >= 5 && before.compare(before.size() - 5, 5, "(?+),") == 0) {
    size_t row = before.rfind('(');
    std::string head = before.substr(0, row);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    if (EndsWithWord(head, "values")) {
      out = before.substr(0, before.size() - 1);
      return;
    }
  }
  if (!in_list) return;
  out.resize(open);
  out += "(?+)";
}

}  // namespace

std::string Fingerprint(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_blank = false;
  auto put = [&](char c) {
    if (pending_blank && !out.empty()) {
      char last = out.back();
      // No blank after "(" or before ")" and ",": "f( a , b )" is "f(a, b)".
      if (last != '(' && c != ')' && c != ',') out.push_back(' ');
    }
    pending_blank = false;
    out.push_back(c);
  };
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (IsSpace(c)) {
      pending_blank = true;
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {  // a comment to the line's end
      while (i < n && s[i] != '\n') ++i;
      pending_blank = true;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
      pending_blank = true;
      continue;
    }
    if (c == '\'') {  // a string; '' inside it is a quote
      ++i;
      while (i < n) {
        if (s[i] == '\'') {
          if (i + 1 < n && s[i + 1] == '\'') { i += 2; continue; }
          break;
        }
        ++i;
      }
      ++i;
      // N'...', X'...' and the like: the letter belongs to the literal.
      if (!out.empty() && !pending_blank && (out.back() == 'n' || out.back() == 'x' || out.back() == 'b') &&
          (out.size() == 1 || !IsWordChar(out[out.size() - 2])))
        out.pop_back();
      put('?');
      continue;
    }
    if (c == '"' || c == '[' || c == '`') {  // a quoted name: kept as written
      char close = c == '[' ? ']' : c;
      size_t e = s.find(close, i + 1);
      size_t end = e == std::string_view::npos ? n : e + 1;
      put(c);
      out.append(s.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    bool number_start = IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(s[i + 1]));
    if (number_start && (out.empty() || pending_blank || !IsWordChar(out.back()))) {
      // A sign directly before the number belongs to it when no operand
      // stands before the sign: "= -5", "(-5", ", -5".
      if (!out.empty() && (out.back() == '-' || out.back() == '+')) {
        std::string before = out.substr(0, out.size() - 1);
        while (!before.empty() && before.back() == ' ') before.pop_back();
        char b = before.empty() ? '(' : before.back();
        if (!IsWordChar(b) && b != ')' && b != '?' && b != '"' && b != ']') {
          out.pop_back();
          while (!out.empty() && out.back() == ' ') out.pop_back();
          pending_blank = !out.empty() && out.back() != '(';
        }
      }
      if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        i += 2;
        while (i < n && IsHex(s[i])) ++i;
      } else {
        while (i < n && (IsDigit(s[i]) || s[i] == '.')) ++i;
        if (i < n && (s[i] == 'e' || s[i] == 'E')) {
          size_t j = i + 1;
          if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
          if (j < n && IsDigit(s[j])) {
            i = j;
            while (i < n && IsDigit(s[i])) ++i;
          }
        }
      }
      put('?');
      continue;
    }
    if (IsWordChar(c)) {
      bool first = true;
      while (i < n && IsWordChar(s[i])) {
        char w = s[i];
        if (w >= 'A' && w <= 'Z') w = static_cast<char>(w + ('a' - 'A'));
        if (first) { put(w); first = false; } else { out.push_back(w); }
        ++i;
      }
      continue;
    }
    put(c);
    ++i;
    if (c == ')') FoldList(out);
  }
  // A statement's closing ";" says nothing.
  while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace qxtrace
