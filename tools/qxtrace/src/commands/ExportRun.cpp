// The frame that every export shares (check, temporary output, commit) and
// the numbers of the export formats.
#include "commands/ExportRun.h"

#include <cmath>

#include <iostream>

#include "commands/CommandOutput.h"

namespace qxtrace {

int RunExport(const ExportJob& job, std::ostream& err,
              const std::function<bool(std::ostream& out, std::string* error)>& produce) {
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
  if (!produce(out.Stream(), &error)) {
    err << "qxtrace: " << error << "\n";
    return 1;
  }
  if (!out.Commit(&error)) {
    err << "qxtrace: " << error << "\n";
    return 2;
  }
  return 0;
}

int64_t MsToMicros(double ms) { return static_cast<int64_t>(std::llround(ms * 1000.0)); }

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

uint64_t StableHash(const std::string& s, uint64_t seed) {
  uint64_t h = 1469598103934665603ull ^ (seed * 0x9E3779B97F4A7C15ull);
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // A final mix, so that texts that differ only at their end still differ in
  // every digit of the id.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace qxtrace
