// The commands that turn logs into files for other tools: the Chrome/Perfetto
// trace, OpenTelemetry's OTLP/JSON and the HTML report. Each streams the
// annotated records (the summary's builder where it needs aggregates),
// writes through OutputFile so that a failure leaves no half-written file, and
// returns the process exit code: 0 done, 1 a log could not be read, 2 the
// output could not be written. Messages go to `err`, one line each.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "analysis/Annotation.h"
#include "analysis/Summary.h"

namespace qxtrace {

struct ExportJob {
  std::vector<std::string> logs;
  Filters filters;
  ReadOptions read;
  SummaryOptions summary;
  std::string out;     // the output file
  std::string title;   // the report's title; empty: made from the log names
  int utc_offset_minutes = 0;  // the zone the banners' local times were written in (OTLP times)
  AnnotateOptions Annotation() const { return AnnotateOptions{filters, utc_offset_minutes}; }
};

// The exit code of a read that failed: 2 when the consumer could not write
// its output, else 1 (a log could not be read).
inline int ReadFailureCode(const Stoppable& consumer) { return consumer.Failure().empty() ? 1 : 2; }

int WriteChromeTrace(const ExportJob& job, std::ostream& err);
int WriteOtlpJson(const ExportJob& job, std::ostream& err);
int WriteHtmlReport(const ExportJob& job, std::ostream& err);

}  // namespace qxtrace
