// The commands that turn logs into files for other tools: the Chrome/Perfetto
// trace, OpenTelemetry's OTLP/JSON and the HTML report. Each checks the logs
// before any output is started, writes through OutputFile so that a failure
// leaves no half-written file, and returns the process exit code: 0 done,
// 1 a log could not be read, 2 the output could not be written. Messages go
// to `err`, one line each.
#pragma once

#include <ostream>

#include "analysis/CommandJob.h"

namespace qxtrace {

int RunChromeTrace(const CommandJob& job, std::ostream& err);
int RunOtlpJson(const CommandJob& job, std::ostream& err);
int RunHtmlReport(const CommandJob& job, std::ostream& err);

}  // namespace qxtrace
