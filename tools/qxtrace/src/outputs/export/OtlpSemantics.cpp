// The OTLP export's reading of requests in OpenTelemetry's terms.
#include "outputs/export/OtlpSemantics.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qxtrace {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The well-known db.system value for a driver or database name, "" if none.
std::string KnownSystem(const std::string& text) {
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

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::string DbSystemOf(const std::string& dbms, const std::string& dbparm) {
  std::string parm = Lower(dbparm);
  // The driver that a connect string names is the surest sign; a database
  // file or data source name may hold any word.
  size_t at = parm.find("driver=");
  if (at != std::string::npos) {
    size_t from = at + 7;
    size_t to = parm.find_first_of(";'\"", from);
    std::string system = KnownSystem(parm.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (!system.empty()) return system;
  }
  std::string system = KnownSystem(Lower(dbms));
  if (system.empty()) system = KnownSystem(parm);
  return system.empty() ? "other_sql" : system;
}

std::string OperationName(const RequestRecord& r, const std::string& query) {
  if (!query.empty()) {
    const std::string& t = query;
    size_t i = 0;
    while (i < t.size()) {
      unsigned char c = static_cast<unsigned char>(t[i]);
      if (std::isspace(c) || c == '(') {
        ++i;
      } else if (t.compare(i, 2, "--") == 0) {
        size_t nl = t.find('\n', i);
        i = nl == std::string::npos ? t.size() : nl + 1;
      } else if (t.compare(i, 2, "/*") == 0) {
        size_t close = t.find("*/", i + 2);
        i = close == std::string::npos ? t.size() : close + 2;
      } else {
        break;
      }
    }
    std::string word;
    while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i])) && word.size() < 32) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(t[i++])));
    }
    if (!word.empty()) return word;
  }
  return !r.kind.empty() ? r.kind : r.dbi;
}

std::string SpanName(const RequestRecord& r, const std::string& query) {
  std::string head = !r.kind.empty() ? r.kind : !r.dbi.empty() ? r.dbi : std::string("request");
  std::string op = OperationName(r, query);
  if (!query.empty() && !op.empty() && op != head) return head + " " + op;
  return head;
}

int64_t BannerNanos(const std::string& date_time) {
  int a = 0, b = 0, c = 0, hh = 0, mm = 0;
  char sep = 0;
  int y, mo, d;
  if (std::sscanf(date_time.c_str(), "%d/%d/%d %d:%d", &a, &b, &c, &hh, &mm) == 5) {
    mo = a; d = b; y = c;
  } else if (std::sscanf(date_time.c_str(), "%d-%d-%d%c%d:%d", &a, &b, &c, &sep, &hh, &mm) == 6 &&
             (sep == ' ' || sep == 'T')) {
    y = a; mo = b; d = c;
  } else {
    return -1;
  }
  if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || hh < 0 || hh > 23 || mm < 0 || mm > 59) {
    return -1;
  }
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return ((days * 24 + hh) * 60 + mm) * 60 * int64_t(1000000000);
}

}  // namespace qxtrace

namespace qxtrace {

bool ParseUtcOffset(const std::string& text, int* minutes) {
  if (text == "Z" || text == "z") {
    *minutes = 0;
    return true;
  }
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return false;
  std::string digits;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ':' && i == 3) continue;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    digits += text[i];
  }
  if (digits.size() != 2 && digits.size() != 4) return false;
  int hh = std::stoi(digits.substr(0, 2));
  int mm = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
  if (mm > 59 || hh * 60 + mm > 14 * 60) return false;
  *minutes = (text[0] == '-' ? -1 : 1) * (hh * 60 + mm);
  return true;
}

}  // namespace qxtrace
