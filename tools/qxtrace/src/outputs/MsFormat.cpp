// Milliseconds with three decimals.
#include "outputs/MsFormat.h"

#include "reading/LogModel.h"

namespace qxtrace {

void AppendMs(TextBuffer& out, double ms) { AppendMicrosAsMs(out, MsToMicros(ms)); }

std::string FormatMs(double ms) {
  TextBuffer out;
  AppendMs(out, ms);
  return std::string(out.view());
}

}  // namespace qxtrace
