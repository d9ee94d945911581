// OpenTelemetry's OTLP/JSON (ExportTraceServiceRequest): one trace per
// connection session, one span per request.
#include "../Exports.h"

namespace qxtrace {

int WriteOtlpJson(const ExportJob& /*job*/, std::ostream& err) {
  err << "qxtrace: export --to otlp is not available yet\n";
  return 2;
}

}  // namespace qxtrace
