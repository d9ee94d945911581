// Text for the HTML report: escaping of the log's texts (which may hold any
// character, markup included) and the number forms of the tables.
#pragma once

#include <cstdint>
#include <string>

namespace qxtrace {

// `s` escaped for an HTML text or a quoted attribute value; bytes that are
// not UTF-8 become U+FFFD.
std::string Html(const std::string& s);

// A count with thin groups of three digits for reading ("1 234 567").
std::string FormatCount(uint64_t n);

}  // namespace qxtrace
