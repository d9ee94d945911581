// A small client of ClickHouse's HTTP interface over libcurl: a query with
// its result as text, and an insert whose rows go gzip-compressed in one
// request (the server decompresses a body by its Content-Encoding). Every
// failure comes back as one line that says what went wrong in words a
// person can act on: the server not reached, a refused login, a missing
// right, an HTTP error with the server's own message.
#pragma once

#include <cstdint>
#include <string>

namespace qxtrace {

struct ClickHouseLogin {
  std::string user;      // empty: the server's default user
  std::string password;
};

// Where a user and a password come from: QXTRACE_CLICKHOUSE_USER and
// QXTRACE_CLICKHOUSE_PASSWORD, or a file of "user=" and "password=" lines
// named by `file` (else by QXTRACE_CLICKHOUSE_CREDENTIALS). False with
// *error when a named file cannot be read or says neither.
bool LoadLogin(const std::string& file, ClickHouseLogin* login, std::string* error);

// False with *error for a URL that carries a user, a password or a query
// part: a login given there would show in the process list, in every
// message that names the server and in the state file; it goes through
// LoadLogin instead.
bool CheckServerUrl(const std::string& url, std::string* error);

class ClickHouseClient {
 public:
  enum class Failure { kNone, kUnreachable, kNotClickHouse, kLogin, kRight, kServer };

  ClickHouseClient(std::string url, ClickHouseLogin login);
  ~ClickHouseClient();
  ClickHouseClient(const ClickHouseClient&) = delete;
  ClickHouseClient& operator=(const ClickHouseClient&) = delete;

  // Runs `sql` (sent as the request's body); its output in *result.
  bool Query(const std::string& sql, std::string* result);
  // Asks the server's version: false (kNotClickHouse) when what answers is
  // an HTTP server of another kind, whose answers would be taken for rows.
  bool Version(std::string* version);
  // INSERT INTO `table` FORMAT RowBinary with `rows` (RowBinary rows) as
  // the body, gzip-compressed as it goes. `settings` are URL parameters
  // ("insert_distributed_sync=1").
  bool Insert(const std::string& table, const std::string& rows, const std::string& settings = "");

  // The last failure and its message (one line).
  Failure LastFailure() const { return failure_; }
  const std::string& LastError() const { return error_; }
  // Bytes sent in bodies so far, before and after compression.
  uint64_t PlainBytes() const { return plain_bytes_; }
  uint64_t SentBytes() const { return sent_bytes_; }

 private:
  bool Post(const std::string& params, const std::string& body, bool gzip, std::string* result);
  std::string url_;
  ClickHouseLogin login_;
  void* curl_ = nullptr;
  Failure failure_ = Failure::kNone;
  std::string error_;
  uint64_t plain_bytes_ = 0, sent_bytes_ = 0;
};

// `text` quoted as a ClickHouse string literal.
std::string SqlQuote(const std::string& text);
// `name` quoted as a ClickHouse identifier (a database, a table, a cluster).
std::string SqlName(const std::string& name);

}  // namespace qxtrace
