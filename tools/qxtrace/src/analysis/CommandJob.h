// The job of every qxtrace command: which logs, how to read them, which
// requests to keep, and where the output goes.
#pragma once

#include <string>
#include <vector>

#include "analysis/Annotation.h"
#include "analysis/Summary.h"

namespace qxtrace {

struct CommandJob {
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

}  // namespace qxtrace
