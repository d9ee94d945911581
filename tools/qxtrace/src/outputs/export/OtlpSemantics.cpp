// The OTLP export's reading of requests in OpenTelemetry's terms.
#include "outputs/export/OtlpSemantics.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qxtrace {

namespace {

std::string Lower(std::string s) {
  // tolower takes an int that must fit an unsigned char or be EOF, so a byte above 127, as in
  // UTF-8 text, has to pass through unsigned char first; a negative char would be undefined
  // behaviour.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The well-known db.system value for a driver or database name, "" if none.
std::string KnownSystem(const std::string& text) {
  // The first needle found wins, so the order of the rows decides for a text that holds several
  // names. The needles are lower case and the search heeds case, so callers pass text through
  // Lower first. "sqlncli11" matches by its beginning and gives "mssql".
  static const struct { const char* needle; const char* system; } kNames[] = {
      {"sqlite", "sqlite"},       {"postgres", "postgresql"}, {"mariadb", "mariadb"},
      {"mysql", "mysql"},         {"sql server", "mssql"},    {"sqlncli", "mssql"},
      {"msodbcsql", "mssql"},     {"mssql", "mssql"},         {"oracle", "oracle"},
      {"db2", "db2"},             {"sybase", "sybase"},       {"informix", "informix"},
      {"firebird", "firebird"},   {"hana", "hanadb"},         {"teradata", "teradata"},
  };
  for (const auto& n : kNames) {
    if (text.find(n.needle) != std::string::npos) return n.system;
  }
  return "";
}


}  // namespace

std::string DbSystemOf(const std::string& dbms, const std::string& dbparm) {
  std::string parm = Lower(dbparm);
  // The driver that a connect string names is the surest sign; a database
  // file or data source name may hold any word.
  size_t at = parm.find("driver=");
  if (at != std::string::npos) {
    // Seven is the length of "driver=". The value runs to the next semicolon or quote, or to the
    // end of the text. For "driver={oracle};database=mysql_copy" this reads "{oracle}" and gives
    // "oracle", where a search of the whole text would meet "mysql" first.
    size_t from = at + 7;
    size_t to = parm.find_first_of(";'\"", from);
    std::string system = KnownSystem(parm.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (!system.empty()) return system;
  }
  // An unknown driver falls through to here. The whole connect text comes last, since its file and
  // source names may mislead.
  std::string system = KnownSystem(Lower(dbms));
  if (system.empty()) system = KnownSystem(parm);
  return system.empty() ? "other_sql" : system;
}

std::string_view OperationName(const RequestRecord& r, std::string_view query, std::string& word) {
  word.clear();
  if (!query.empty()) {
    std::string_view t = query;
    size_t i = 0;
    while (i < t.size()) {
      unsigned char c = static_cast<unsigned char>(t[i]);
      if (std::isspace(c) || c == '(') {
        ++i;
      } else if (t.compare(i, 2, "--") == 0) {
        size_t nl = t.find('\n', i);
        // A line comment without a line end, like a block comment never closed, takes the rest of
        // the text: no keyword is left, and the record's own names serve instead.
        i = nl == std::string_view::npos ? t.size() : nl + 1;
      } else if (t.compare(i, 2, "/*") == 0) {
        size_t close = t.find("*/", i + 2);
        i = close == std::string_view::npos ? t.size() : close + 2;
      } else {
        break;
      }
    }
    // The keyword: its letters (at most 32), copied at once and upper-cased
    // in place.
    size_t end = i;
    while (end < t.size() && end - i < 32 && std::isalpha(static_cast<unsigned char>(t[end]))) ++end;
    if (end > i) {
      word.assign(t.data() + i, end - i);
      for (char& c : word) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      // The result points into `word`, so it holds only until the caller changes or reuses that
      // string.
      return word;
    }
  }
  return !r.kind.empty() ? r.kind : r.dbi;
}

std::string OperationName(const RequestRecord& r, const std::string& query) {
  std::string word;
  return std::string(OperationName(r, query, word));
}

SpanNameParts SpanNameOf(const RequestRecord& r, std::string_view query, std::string_view op) {
  SpanNameParts parts;
  parts.head = !r.kind.empty() ? std::string_view(r.kind) : !r.dbi.empty() ? std::string_view(r.dbi) : "request";
  // Without a query the operation name is itself the title or DBI name, so adding it would only
  // repeat the head.
  if (!query.empty() && !op.empty() && op != parts.head) parts.op = op;
  return parts;
}

std::string SpanName(const RequestRecord& r, const std::string& query) {
  std::string word;
  // `word` is declared outside this expression because parts.op may point into it until the name
  // is put together.
  const SpanNameParts parts = SpanNameOf(r, query, OperationName(r, query, word));
  std::string name(parts.head);
  if (!parts.op.empty()) name.append(" ").append(parts.op);
  return name;
}

}  // namespace qxtrace
