// The commands of qxtrace that are not exports: summary, requests and diff.
// Each returns the process exit code (0 done, 1 a log could not be read,
// 2 the output could not be written) and writes its messages to `err`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "analysis/CommandJob.h"

namespace qxtrace {

struct SummaryJob {
  CommandJob base;      // logs, filters (top: rows per table, 0 = the default 20), read, out ("" = stdout)
  bool json = false;
};
int RunSummary(const SummaryJob& job, std::ostream& out, std::ostream& err);

struct RequestsJob {
  CommandJob base;      // top: the N slowest requests instead of all, slowest first
  std::string format = "csv";  // csv | json
};
int RunRequests(const RequestsJob& job, std::ostream& out, std::ostream& err);

struct DiffJob {
  std::string before;
  std::string after;
  CommandJob base;      // filters, read, out; top: rows shown (0 = the default 20)
  bool json = false;
};
int RunDiff(const DiffJob& job, std::ostream& out, std::ostream& err);

}  // namespace qxtrace
