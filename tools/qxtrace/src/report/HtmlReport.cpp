// The self-contained HTML report: the summary's tables, the slowest
// statements, the errors, a timeline per connection and a histogram.
#include "../Exports.h"

namespace qxtrace {

int WriteHtmlReport(const ExportJob& /*job*/, std::ostream& err) {
  err << "qxtrace: report is not available yet\n";
  return 2;
}

}  // namespace qxtrace
