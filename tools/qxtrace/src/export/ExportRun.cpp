// The frame that every export shares (check, temporary output, commit) and
// the helpers of the export formats.
#include "ExportRun.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "../OutputFile.h"

namespace qxtrace {

int RunExport(const ExportJob& job, std::ostream& err,
              const std::function<bool(std::ostream& out, std::string* error)>& produce) {
  std::string error;
  if (!CheckLogs(job.logs, &error)) {
    err << "qxtrace: " << error << "\n";
    return 1;
  }
  OutputFile out;
  if (!out.Open(job.out, &error)) {
    err << "qxtrace: " << error << "\n";
    return 2;
  }
  if (!produce(out.Stream(), &error)) {
    out.Abandon();
    err << "qxtrace: " << error << "\n";
    return 1;
  }
  if (!out.Commit(&error)) {
    err << "qxtrace: " << error << "\n";
    return 2;
  }
  return 0;
}

std::string JsonString(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ShortLabel(const std::string& text, size_t max) {
  std::string out;
  size_t chars = 0;
  bool blank = false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      // A statement of several lines: show that more follows.
      if (text.find_first_not_of(" \t\r\n", i) != std::string::npos) out += " ...";
      return out;
    }
    if (c == ' ' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    // Count characters, not bytes: continuation bytes of UTF-8 do not start one.
    bool starts = (c & 0xC0) != 0x80;
    if (starts) {
      if (chars + (blank ? 1 : 0) >= max) {
        out += "...";
        return out;
      }
      if (blank) {
        out += ' ';
        ++chars;
        blank = false;
      }
      ++chars;
    }
    out += static_cast<char>(c);
  }
  return out;
}

int64_t MsToMicros(double ms) { return static_cast<int64_t>(std::llround(ms * 1000.0)); }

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
