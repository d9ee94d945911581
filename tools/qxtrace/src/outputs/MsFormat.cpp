// Milliseconds with three decimals.
#include "outputs/MsFormat.h"

#include <charconv>

#include "reading/LogModel.h"

namespace qxtrace {

namespace {

// At most "-9223372036854775.808": 21 bytes.
constexpr size_t kMsRoom = 24;

// Writes into [p, end), which holds kMsRoom bytes.
char* WriteMicrosAsMs(char* p, char* end, int64_t us) {
  if (us < 0) *p++ = '-';
  uint64_t u = us < 0 ? uint64_t(0) - uint64_t(us) : uint64_t(us);
  p = std::to_chars(p, end - 4, u / 1000).ptr;
  unsigned frac = static_cast<unsigned>(u % 1000);
  p[0] = '.';
  p[1] = static_cast<char>('0' + frac / 100);
  p[2] = static_cast<char>('0' + frac / 10 % 10);
  p[3] = static_cast<char>('0' + frac % 10);
  return p + 4;
}

}  // namespace

void AppendMs(std::string& out, double ms) {
  char text[kMsRoom];
  out.append(text, static_cast<size_t>(WriteMicrosAsMs(text, text + kMsRoom, MsToMicros(ms)) - text));
}

void AppendMs(TextBuffer& out, double ms) { AppendMicrosAsMs(out, MsToMicros(ms)); }

std::string FormatMs(double ms) {
  std::string out;
  AppendMs(out, ms);
  return out;
}

}  // namespace qxtrace
