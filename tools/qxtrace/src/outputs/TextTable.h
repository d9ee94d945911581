// A plain-text table for the terminal: columns sized to their widest cell,
// numbers right-aligned, long texts cut with "...".
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qxtrace {

class TextTable {
 public:
  // A heading that begins with '>' marks a right-aligned column.
  explicit TextTable(std::vector<std::string> headings, size_t max_cell = 72);
  void Add(std::vector<std::string> row);
  void Print(std::ostream& out, const std::string& indent = "  ") const;
  bool Empty() const { return rows_.empty(); }

  static std::string Ms(double ms);          // "12.345"
  // The same where the log showed a time, else "-" (not 0.000: a log
  // without timing shows none).
  static std::string Ms(bool shown, double ms) { return shown ? Ms(ms) : "-"; }
  static std::string OneLine(const std::string& text);  // line breaks and tabs as blanks

 private:
  std::vector<std::string> head_;
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
  size_t max_cell_;
};

}  // namespace qxtrace
