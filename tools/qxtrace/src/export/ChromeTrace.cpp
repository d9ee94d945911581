// The Trace Event Format JSON that Perfetto's UI and chrome://tracing open:
// one track per connection, one slice per request on its cumulative driver time.
#include "../Exports.h"

namespace qxtrace {

int WriteChromeTrace(const ExportJob& /*job*/, std::ostream& err) {
  err << "qxtrace: export --to chrome is not available yet\n";
  return 2;
}

}  // namespace qxtrace
