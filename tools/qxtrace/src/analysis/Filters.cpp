// The request filters shared by every command.
#include "analysis/Filters.h"

#include <algorithm>
#include <cctype>

namespace qxtrace {

namespace {

// Decides whether a request or a statement's execution passes the filters given. The filters are
// combined with AND, while the values listed for one filter are alternatives, and an empty list
// lets everything through. Kinds are compared without regard to case, connections by their
// normalized prefixes.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string NormalPrefix(const std::string& s) {
  std::string t;
  for (char c : s) {
    if (std::isxdigit(static_cast<unsigned char>(c))) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  size_t nz = t.find_first_not_of('0');
  // Input that has only zeros, or no hexadecimal digit at all, gives "0", so "(0000): " and ""
  // compare equal.
  return nz == std::string::npos ? "0" : t.substr(nz);
}

bool Filters::SameConnection(const std::string& want, const std::string& connection) {
  return NormalPrefix(want) == NormalPrefix(connection);
}

bool Filters::SameKind(const std::string& want, const RequestRecord& r) {
  // An empty DBI name is not compared, or an empty wanted value would match it.
  return SameText(want, r.kind) || (!r.dbi.empty() && SameText(want, r.dbi));
}

bool Filters::MatchesConnection(const std::string& connection) const {
  if (connections.empty()) return true;
  std::string c = NormalPrefix(connection);
  for (const auto& want : connections) {
    if (NormalPrefix(want) == c) return true;
  }
  return false;
}

bool Filters::MatchesKind(const std::string& kind, const std::string& dbi) const {
  if (kinds.empty()) return true;
  for (const auto& k : kinds) {
    if (SameText(k, kind) || (!dbi.empty() && SameText(k, dbi))) return true;
  }
  return false;
}

bool Filters::KeepsExecution(const std::string& connection, const std::string& kind, bool error, bool timed,
                             double ms) const {
  if (!MatchesConnection(connection) || !MatchesKind(kind, "")) return false;
  if (errors_only && !error) return false;
  // A negative min_ms switches the limit off. With a limit of 0 or more, an execution without a
  // time is dropped, even at 0.
  if (min_ms >= 0 && !(timed && ms >= min_ms)) return false;
  return true;
}

bool Filters::Matches(const RequestRecord& r) const {
  if (!MatchesConnection(r.connection) || !MatchesKind(r.kind, r.dbi)) return false;
  // A request whose driver time is not shown fails any limit, whatever ms holds.
  if (min_ms >= 0 && !(r.driver_ms.shown && r.driver_ms.ms >= min_ms)) return false;
  if (errors_only && !r.error) return false;
  return true;
}

}  // namespace qxtrace
