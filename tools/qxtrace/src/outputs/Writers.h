// The writers of the files for other tools: the Chrome/Perfetto trace,
// OpenTelemetry's OTLP/JSON and the HTML report. Each reads the annotated
// records through `read` (the summary's builder where it needs aggregates)
// and writes the whole file to `out`. Each returns 0, or the exit code with
// *error: 1 a log could not be read, 2 the output could not be written.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "analysis/CommandJob.h"

namespace qxtrace {

// Streams the job's logs into the consumer; false with *error when a log
// could not be read or the consumer stopped.
using ReadInto = std::function<bool(AnnotatedVisitor& consumer, std::string* error)>;

int WriteChromeTrace(const CommandJob& job, const ReadInto& read, std::ostream& out, std::string* error);
int WriteOtlpJson(const CommandJob& job, const ReadInto& read, std::ostream& out, std::string* error);
int WriteHtmlReport(const CommandJob& job, const ReadInto& read, std::ostream& out, std::string* error);

}  // namespace qxtrace
