// Compares of a text with the log's fixed texts (literals), and the trim of
// blanks, for the line parser's many probes per line. The literal's length
// is known when compiled, so a compare is a few loads, not a library call.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace qxtrace {

template <size_t N>
bool StartsWith(std::string_view s, const char (&head)[N]) {
  return s.size() >= N - 1 && std::memcmp(s.data(), head, N - 1) == 0;
}

template <size_t N>
bool EndsWith(std::string_view s, const char (&tail)[N]) {
  return s.size() >= N - 1 && std::memcmp(s.data() + s.size() - (N - 1), tail, N - 1) == 0;
}

template <size_t N>
bool Is(std::string_view s, const char (&text)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), text, N - 1) == 0;
}

// Without the blanks at either end.
inline std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace qxtrace
