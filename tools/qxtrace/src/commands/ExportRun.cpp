// The frame that every export shares (check, temporary output, commit) and
// the numbers of the export formats.
#include "commands/ExportRun.h"

#include <cmath>

#include <iostream>

#include "commands/CommandOutput.h"

namespace qxtrace {

int RunExport(const ExportJob& job, std::ostream& err,
              const std::function<int(std::ostream& out, std::string* error)>& produce) {
  std::string error;
  if (!CheckLogs(job.logs, &error)) {
    err << "qxtrace: " << error << "\n";
    return 1;
  }
  CommandOutput out;
  if (!out.Open(job.out, std::cout, &error)) {
    err << "qxtrace: " << error << "\n";
    return 2;
  }
  if (int code = produce(out.Stream(), &error)) {
    err << "qxtrace: " << error << "\n";
    return code;
  }
  if (!out.Commit(&error)) {
    err << "qxtrace: " << error << "\n";
    return 2;
  }
  return 0;
}

std::string FormatMs(double ms) {
  int64_t us = MsToMicros(ms);
  std::string out = us < 0 ? "-" : "";
  uint64_t u = us < 0 ? uint64_t(0) - uint64_t(us) : uint64_t(us);
  out += std::to_string(u / 1000);
  char frac[4] = {char('0' + u % 1000 / 100), char('0' + u % 100 / 10), char('0' + u % 10), 0};
  out += '.';
  out += frac;
  return out;
}

}  // namespace qxtrace
