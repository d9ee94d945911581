// The request filters shared by every command: --connection, --kind,
// --min-ms, --errors and --top.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reading/LogModel.h"

namespace qxtrace {

// A connection's prefix as --connection compares it: its hexadecimal
// digits in upper case without leading zeros ("(0000000000CA6EB0): " and
// "ca6eb0" give "CA6EB0").
std::string NormalPrefix(const std::string& s);

struct Filters {
  std::vector<std::string> connections;  // prefixes, with or without "(" "): " and leading zeros
  std::vector<std::string> kinds;        // titles ("FETCH NEXT") or DBI names ("DBI_FETCHNEXT")
  double min_ms = -1.0;                  // < 0: no limit; else driver time at least this
  bool errors_only = false;
  size_t top = 0;                        // 0: the command's default

  // Whether a request passes every filter but --top (which each command
  // applies to its own ranking).
  bool Matches(const RequestRecord& r) const;
  // Whether a connection passes --connection.
  bool MatchesConnection(const std::string& connection) const;
  // Whether a statement's execution passes: --connection, --kind on the
  // request that carried its text, --errors on any failed request of it,
  // --min-ms on its time (the sum of its requests' driver times).
  bool KeepsExecution(const std::string& connection, const std::string& kind, bool error, bool timed,
                      double ms) const;
  // Whether a title or DBI name passes --kind.
  bool MatchesKind(const std::string& kind, const std::string& dbi) const;
  // Whether one --connection or --kind value names this connection or request.
  static bool SameConnection(const std::string& want, const std::string& connection);
  static bool SameKind(const std::string& want, const RequestRecord& r);
  bool Any() const { return !connections.empty() || !kinds.empty() || min_ms >= 0 || errors_only; }
};

}  // namespace qxtrace
