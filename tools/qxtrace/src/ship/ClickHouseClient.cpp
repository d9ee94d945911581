// ClickHouse's HTTP interface through libcurl, bodies compressed with zlib.
#include "ship/ClickHouseClient.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <curl/curl.h>
#include <zlib.h>

namespace qxtrace {

namespace {

// The largest answer kept. A summary's answer holds every connection of the
// fleet and each statement's longest text, which may be tens of MB; past
// this the request fails (rather than hand on a part of the answer).
constexpr size_t kMaxAnswer = size_t(1) << 30;

// libcurl hands over the answer already decompressed, so kMaxAnswer bounds the size in memory and
// not the size on the wire. Returning less than size * n is what makes libcurl stop.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  std::string* s = static_cast<std::string*>(out);
  if (s->size() + size * n > kMaxAnswer) return 0;  // libcurl ends the request: CURLE_WRITE_ERROR
  s->append(data, size * n);
  return size * n;
}

// A body compressed as it goes out: the server decompresses and parses one
// piece while the next is being compressed. A body cut off (ship killed,
// the network gone) ends neither its gzip stream nor its chunked encoding,
// so the server refuses it whole.
struct GzipUpload {
  const std::string* data = nullptr;
  size_t taken = 0;       // input bytes compressed so far
  z_stream z{};
  std::string out;        // compressed bytes not yet sent
  size_t sent = 0;
  bool done = false;
  bool failed = false;
  uint64_t total_out = 0;

  // Keeps a pointer to the body and no copy, so the body must outlive the transfer. Level 1
  // favours speed over size, and 15 + 16 asks zlib for its largest window with a gzip wrapper.
  bool Begin(const std::string& body) {
    data = &body;
    return deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  // Also runs for an upload that never began: z is then all zero, and deflateEnd merely returns an
  // error.
  ~GzipUpload() { deflateEnd(&z); }

  // Compresses the next piece of the body into `out`.
  void More() {
    constexpr size_t kPiece = 256 << 10;
    size_t n = std::min(kPiece, data->size() - taken);
    // An empty body is its own last piece: n is 0, and Z_FINISH still writes a complete, empty
    // gzip stream.
    bool last = taken + n == data->size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data->data() + taken));
    z.avail_in = static_cast<uInt>(n);
    size_t have = 0;
    int rc = Z_OK;
    do {
      // Each turn adds room for half the piece plus 64 KB, which is 192 KB for a full piece. If
      // that is too little, input is left over or the stream has not ended, and the next turn
      // grows `out` behind the bytes already there.
      out.resize(have + n / 2 + (64 << 10));
      z.next_out = reinterpret_cast<Bytef*>(&out[have]);
      z.avail_out = static_cast<uInt>(out.size() - have);
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      have = out.size() - z.avail_out;
      if (rc == Z_STREAM_ERROR) {
        failed = true;
        break;
      }
    } while (z.avail_in > 0 || (last && rc != Z_STREAM_END));
    out.resize(have);
    total_out += out.size();
    taken += n;
    // `out` was overwritten from its start, so More may only run once all earlier bytes have been
    // taken, as Read sees to.
    sent = 0;
    done = last;
  }

  // The read callback for libcurl, which takes a return of 0 as the end of the body. deflate may
  // swallow a whole piece and put out nothing, so the loop goes on until there are bytes to send,
  // the body is done or compression has failed.
  static size_t Read(char* dst, size_t size, size_t n, void* self) {
    GzipUpload& u = *static_cast<GzipUpload*>(self);
    while (u.sent == u.out.size() && !u.done && !u.failed) u.More();
    if (u.failed) return CURL_READFUNC_ABORT;
    size_t k = std::min(size * n, u.out.size() - u.sent);
    std::memcpy(dst, u.out.data() + u.sent, k);
    u.sent += k;
    return k;
  }
};

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

// "Code: 193, e.displayText() = DB::Exception: Wrong password for user qx,
// e.what() = DB::Exception" (older servers) or "Code: 516. DB::Exception:
// ... (AUTHENTICATION_FAILED) (version ...)" (newer): the code and the
// message a person reads.
int ErrorCode(const std::string& body) {
  // atoi stops at the first character that is no digit, so "Code: 516. DB::Exception" gives 516. 0
  // means that no code was found, which Post takes as a sign that something other than ClickHouse
  // answered.
  size_t at = body.find("Code: ");
  return at == std::string::npos ? 0 : std::atoi(body.c_str() + at + 6);
}

// Cuts from the front first, then from the back: the older form above comes out as "Wrong password
// for user qx". A marker that is absent cuts nothing, so a foreign text is reduced to its first
// line.
std::string ErrorMessage(const std::string& body) {
  std::string m = body;
  size_t at = m.find("DB::Exception: ");
  if (at != std::string::npos) m = m.substr(at + 15);
  size_t what = m.find(", e.what() = ");
  if (what != std::string::npos) m = m.substr(0, what);
  size_t version = m.find(" (version ");
  if (version != std::string::npos) m = m.substr(0, version);
  size_t nl = m.find('\n');
  if (nl != std::string::npos) m = m.substr(0, nl);
  return Trim(m);
}

std::string ReadLine(std::istream& in, const std::string& key, bool* found) {
  std::string line;
  // The search before may have run to the end of the file. Without clear() the stream would stay
  // failed and read nothing; with the rewind, the keys may stand in any order.
  in.clear();
  in.seekg(0);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size() + 1, key + "=") == 0) {
      *found = true;
      // The first matching line wins, and its value is kept as it stands, with blanks and further
      // "=" signs.
      return line.substr(key.size() + 1);
    }
  }
  return std::string();
}

}  // namespace

// A file named by the caller comes before the one named in the environment, and either of them
// shuts out the user and password variables. A file with only one of the two lines leaves the
// other value empty.
bool LoadLogin(const std::string& file, ClickHouseLogin* login, std::string* error) {
  std::string path = file;
  if (path.empty()) {
    const char* f = std::getenv("QXTRACE_CLICKHOUSE_CREDENTIALS");
    if (f && *f) path = f;
  }
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "cannot read the credentials file " + path;
      return false;
    }
    bool user = false, password = false;
    login->user = ReadLine(in, "user", &user);
    login->password = ReadLine(in, "password", &password);
    if (!user && !password) {
      *error = "the credentials file " + path + " has neither a user= nor a password= line";
      return false;
    }
    return true;
  }
  // A variable that is not set leaves the caller's value as it was, and having neither is no
  // error.
  if (const char* u = std::getenv("QXTRACE_CLICKHOUSE_USER")) login->user = u;
  if (const char* p = std::getenv("QXTRACE_CLICKHOUSE_PASSWORD")) login->password = p;
  return true;
}

namespace {

// Puts a backslash before the quote character and before each backslash, so that neither can end
// the literal early: it's becomes 'it\'s'.
std::string Quote(const std::string& text, char quote) {
  std::string q(1, quote);
  for (char c : text) {
    if (c == quote || c == '\\') q += '\\';
    q += c;
  }
  return q + quote;
}

}  // namespace

std::string SqlQuote(const std::string& text) { return Quote(text, '\''); }
std::string SqlName(const std::string& name) { return Quote(name, '`'); }

bool CheckServerUrl(const std::string& url, std::string* error) {
  CURLU* u = curl_url();
  bool ok = u && curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) == CURLUE_OK;
  bool login = false, query = false;
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_QUERY}) {
    char* v = nullptr;
    // The conditional picks the variable to set: a user or a password sets login, a query part
    // sets query.
    if (ok && curl_url_get(u, part, &v, 0) == CURLUE_OK && v) (part == CURLUPART_QUERY ? query : login) = true;
    curl_free(v);
  }
  // ClickHouse's HTTP interface is HTTP: another scheme (ftp://, file://,
  // a typing error) would have libcurl speak another protocol to it.
  std::string scheme;
  char* v = nullptr;
  if (ok && curl_url_get(u, CURLUPART_SCHEME, &v, 0) == CURLUE_OK && v) scheme = v;
  curl_free(v);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool http = !ok || scheme == "http" || scheme == "https";
  if (u) curl_url_cleanup(u);
  // Not parsed: libcurl's own message, naming the URL, comes with the first request.
  if (url.empty()) {
    *error = "the URL of the ClickHouse server is empty: give its HTTP interface, as in http://127.0.0.1:8123";
    return false;
  }
  if (!http) {
    *error = "the URL " + url + " is not ClickHouse's HTTP interface: give an http:// or https:// URL";
    return false;
  }
  if (login) {
    *error = "the URL of the ClickHouse server carries a login: give the user and password in "
             "QXTRACE_CLICKHOUSE_USER and QXTRACE_CLICKHOUSE_PASSWORD or --credentials FILE, never on the command line";
  } else if (query) {
    *error = "the URL of the ClickHouse server has a query part (?...): give the server's address alone";
  }
  return !login && !query;
}

ClickHouseClient::ClickHouseClient(std::string url, ClickHouseLogin login)
    : url_(std::move(url)), login_(std::move(login)) {
  // curl_global_init sets up the whole process, so it runs once however many clients are made, and
  // before this constructor's curl_easy_init.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  while (!url_.empty() && url_.back() == '/') url_.pop_back();
  // May be null; Post checks for that before it uses the handle.
  curl_ = curl_easy_init();
}

ClickHouseClient::~ClickHouseClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// Sends one request and waits for its end. True only for HTTP 200; otherwise failure_ and error_
// say why, and *result is not touched. Calls share one curl handle, so a client must not be used
// from two threads at once.
bool ClickHouseClient::Post(const std::string& params, const std::string& body, bool gzip, std::string* result) {
  failure_ = Failure::kNone;
  error_.clear();
  CURL* c = static_cast<CURL*>(curl_);
  if (!c) {
    failure_ = Failure::kUnreachable;
    error_ = "libcurl could not start";
    return false;
  }
  GzipUpload upload;
  if (gzip && !upload.Begin(body)) {
    failure_ = Failure::kServer;
    error_ = "could not start compressing a batch";
    return false;
  }
  plain_bytes_ += body.size();

  std::string url = url_ + "/?" + params;
  std::string answer;
  // Drops the options of the call before, whose pointers led to locals that are gone by now, but
  // keeps the open connection for reuse.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  if (gzip) {
    // The compressed size is not known beforehand, hence the chunked encoding among the headers
    // below.
    curl_easy_setopt(c, CURLOPT_READFUNCTION, GzipUpload::Read);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  } else {
    // libcurl does not copy the body here; it has to stay alive until curl_easy_perform returns.
    // The explicit size lets it hold zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  // Keeps libcurl from using signals for its timeouts, which would be trouble in a program with
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  // Covers the whole transfer, upload and answer included, not just a silence in it.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 600L);
  // The answer compressed too, where the server offers it.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (!login_.user.empty() || !login_.password.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    // A password without a user goes with "default", the same name that the error messages below
    // use.
    curl_easy_setopt(c, CURLOPT_USERNAME, login_.user.empty() ? "default" : login_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, login_.password.c_str());
  }
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: text/plain; charset=UTF-8");
  // An empty value removes the header, so that libcurl does not hold a large body back to wait for
  // a "100 Continue".
  headers = curl_slist_append(headers, "Expect:");
  if (gzip) {
    headers = curl_slist_append(headers, "Content-Encoding: gzip");
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(c);
  sent_bytes_ += gzip ? upload.total_out : body.size();
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Only now, as libcurl uses the list during the transfer without copying it.
  curl_slist_free_all(headers);

  if (rc != CURLE_OK) {
    switch (rc) {
      case CURLE_COULDNT_CONNECT:
        failure_ = Failure::kUnreachable;
        error_ = "cannot reach the ClickHouse server at " + url_ + " (" + curl_easy_strerror(rc) +
                 "): is it running, and is this its HTTP port?";
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        failure_ = Failure::kUnreachable;
        error_ = "the URL " + url_ + " names no server that can be reached (" + curl_easy_strerror(rc) + ")";
        break;
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
#if LIBCURL_VERSION_NUM >= 0x073300
      case CURLE_HTTP2:
#endif
        failure_ = Failure::kNotClickHouse;
        error_ = "the server at " + url_ + " does not answer as ClickHouse's HTTP interface (" +
                 curl_easy_strerror(rc) + "): is this its HTTP port (8123 by default)?";
        break;
      // Collect has refused more data; kMaxAnswer >> 20 makes the limit 1024 MB in the message.
      case CURLE_WRITE_ERROR:
        failure_ = Failure::kServer;
        error_ = "the answer of the ClickHouse server at " + url_ + " passed " + std::to_string(kMaxAnswer >> 20) +
                 " MB: narrow the question (--host, --since, --until, --top)";
        break;
      default:
        failure_ = Failure::kUnreachable;
        error_ = "the request to " + url_ + " failed: " + curl_easy_strerror(rc);
        break;
    }
    return false;
  }
  if (status != 200) {
    int code = ErrorCode(answer);
    std::string message = ErrorMessage(answer);
    std::string who = login_.user.empty() ? std::string("default") : login_.user;
    // The code from the answer's text, not the HTTP status, decides the kind of failure.
    if (code == 192 || code == 193 || code == 194 || code == 516) {
      failure_ = Failure::kLogin;
      error_ = "the ClickHouse server refused the login of user " + who + ": " + message;
    } else if (code == 291 || code == 497 || code == 164) {
      failure_ = Failure::kRight;
      error_ = "user " + who + " lacks a right on the ClickHouse server: " + message;
    } else if (code == 0) {
      failure_ = Failure::kNotClickHouse;
      error_ = "the server at " + url_ + " does not answer as ClickHouse's HTTP interface (HTTP " +
               std::to_string(status) + (message.empty() ? "" : ": " + message.substr(0, 200)) +
               "): is this its HTTP port (8123 by default)?";
    } else {
      failure_ = Failure::kServer;
      error_ = "the ClickHouse server answered HTTP " + std::to_string(status) + ": " + message;
    }
    return false;
  }
  if (result) *result = std::move(answer);
  return true;
}

bool ClickHouseClient::Query(const std::string& sql, std::string* result) {
  // The server compresses its answer only when enable_http_compression is on, whatever the request
  // accepts. The second setting has 64-bit integers written as JSON numbers instead of strings.
  return Post("enable_http_compression=1&output_format_json_quote_64bit_integers=0", sql, false, result);
}

bool ClickHouseClient::Version(std::string* version) {
  if (!Query("SELECT version()", version)) return false;
  // "18.16.1\n", "23.8.2.7\n": numbers and dots.
  const std::string& v = *version;
  // In "18.16.1\n" the first character outside the set is the line break at 7, which is size() -
  // 1. A web page that came with HTTP 200 fails at its first character.
  bool ok = v.size() >= 4 && v.back() == '\n' && std::isdigit(static_cast<unsigned char>(v[0])) &&
            v.find_first_not_of("0123456789.") == v.size() - 1 && v.find('.') != std::string::npos;
  if (!ok) {
    failure_ = Failure::kNotClickHouse;
    error_ = "the server at " + url_ + " does not answer as ClickHouse's HTTP interface (its answer to "
             "SELECT version() is no version): is this its HTTP port (8123 by default)?";
  }
  return ok;
}

// The body holds the rows, so the statement travels in the URL and must be escaped. The table name
// and the settings are inserted as they stand: a name that needs quoting has to come quoted, and
// settings as ready name=value pairs.
bool ClickHouseClient::Insert(const std::string& table, const std::string& rows, const std::string& settings) {
  char* q = curl_easy_escape(static_cast<CURL*>(curl_), ("INSERT INTO " + table + " FORMAT RowBinary").c_str(), 0);
  std::string params = std::string("query=") + (q ? q : "");
  curl_free(q);
  if (!settings.empty()) params += "&" + settings;
  return Post(params, rows, true, nullptr);
}

}  // namespace qxtrace
