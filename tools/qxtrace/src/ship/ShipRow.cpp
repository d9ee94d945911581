// An annotated request as a row of the fleet table.
#include "ship/ShipRow.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "analysis/StableHash.h"

namespace qxtrace {

namespace {

// RowBinary, the server's own row format: numbers as their little-endian
// bytes, a text as its length (LEB128) and its bytes, a Nullable as a flag
// byte (1: NULL) before the value. Nothing to escape, nothing to parse.
#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RowBinary is little-endian: numbers go as their bytes");
#endif

// A row's bytes written at a cursor, in room made once per row: a row has
// about thirty fields, and an append to a std::string per field is a call
// into the library with its own check of the room.
class RowBytes {
 public:
  explicit RowBytes(char* at) : p_(at) {}
  char* End() const { return p_; }

  template <typename T>
  void Bin(T v) {
    static_assert(std::is_arithmetic<T>::value, "numbers only");
    std::memcpy(p_, &v, sizeof(T));
    p_ += sizeof(T);
  }

  void Str(const std::string& s) {
    uint64_t n = s.size();
    do {
      unsigned char byte = n & 0x7F;
      n >>= 7;
      *p_++ = static_cast<char>(n ? byte | 0x80 : byte);
    } while (n);
    if (!s.empty()) std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }

  // Times the log shows with three decimals, in milliseconds: the double
  // of whole microseconds, which is the reader's double of the log's text.
  void Ms(bool shown, int64_t us) {
    Bin<uint8_t>(shown ? 0 : 1);
    if (shown) Bin<double>(static_cast<double>(us) / 1000.0);
  }

 private:
  char* p_;
};

// The room a text takes at most: its bytes and a length of up to ten.
constexpr size_t kTextRoom = 10;
// The room of a row's numbers and flags, with plenty to spare.
constexpr size_t kNumbersRoom = 256;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

const std::vector<ShipColumn>& ShipColumns() {
  static const std::vector<ShipColumn> columns{
      {"host", "String"},
      {"log_id", "UInt64"},
      {"log_file", "String"},
      {"log_generation", "UInt64"},
      {"offset", "UInt64"},
      {"line", "UInt64"},
      {"connection", "String"},
      {"session", "UInt32"},
      {"seq", "UInt64"},
      {"kind", "String"},
      {"dbi", "String"},
      {"text", "String"},
      {"driver_ms", "Nullable(Float64)"},
      {"total_ms", "Nullable(Float64)"},
      {"driver_us", "Int64"},
      {"timed", "UInt8"},
      {"rc", "Int32"},
      {"db_error", "Int32"},
      {"message", "String"},
      {"error", "UInt8"},
      {"rows", "Nullable(Int64)"},
      {"start_ms", "Nullable(Float64)"},
      {"start_time", "DateTime('UTC')"},
      {"start_time_us", "UInt32"},
      {"time_source", "String"},
      {"fingerprint", "String"},
      {"fingerprint_hash", "UInt64"},
      {"statement_seq", "UInt64"},
      {"own_statement", "UInt8"},
      {"execution", "UInt64"},
      {"execution_rows", "Int64"},
      {"checkpoint", "UInt64"},
  };
  return columns;
}

void RowMapper::OnSession(const SessionStart& s) {
  bannered_.insert(s.connection + '\n' + std::to_string(s.session));
  last_session_ = -1;
}

uint64_t ExecutionKey(uint64_t log_id, uint64_t offset) {
  char place[2 * sizeof(uint64_t)];
  std::memcpy(place, &log_id, sizeof log_id);
  std::memcpy(place + sizeof log_id, &offset, sizeof offset);
  uint64_t key = StableHash(std::string_view(place, sizeof place), 0x65786563);
  return key ? key : 1;  // 0 is no execution
}

void RowMapper::Row(const AnnotatedRequest& a, uint64_t execution, std::string& row) {
  const RequestRecord& r = a.record;
  // What the request adds to its execution's rows, as the summary counts
  // them: affected rows, and each fetch that delivered a row.
  int64_t execution_rows = 0;
  if (execution != 0) {
    if (a.kind == RequestKind::kAffectedRows && r.rows > 0) execution_rows = r.rows;
    if (a.kind == RequestKind::kFetch && r.rows == 1) execution_rows = 1;
  }
  // Whether the session had a banner: asked once per session.
  if (r.session != last_session_ || r.connection != last_connection_) {
    last_connection_ = r.connection;
    last_session_ = r.session;
    last_bannered_ = bannered_.count(r.connection + '\n' + std::to_string(r.session)) != 0;
  }
  static const std::string kStamp = "stamp", kNone = "none", kBanner = "banner", kFile = "file";
  const std::string& source = a.time_of_day ? kStamp : a.start_ns == kUnknownTime ? kNone : last_bannered_ ? kBanner : kFile;
  int64_t start_ns = a.start_ns == kUnknownTime ? 0 : a.start_ns;
  int64_t seconds = FloorDiv(start_ns, 1000000000);
  int64_t micros = (start_ns - seconds * 1000000000) / 1000;
  if (seconds < 0) seconds = 0, micros = 0;  // DateTime holds nothing before 1970

  const std::string* texts[] = {&id_.host, &id_.file,  &r.connection, &r.kind,
                                 &r.dbi,    &r.text,     &r.message,    &source, &a.statement.fingerprint};
  size_t room = kNumbersRoom;
  for (const std::string* t : texts) room += t->size() + kTextRoom;
  row.resize(room);
  RowBytes w(&row[0]);
  w.Str(id_.host);
  w.Bin<uint64_t>(id_.log_id);
  w.Str(id_.file);
  w.Bin<uint64_t>(id_.generation);
  w.Bin<uint64_t>(r.offset);
  w.Bin<uint64_t>(r.line);
  w.Str(r.connection);
  w.Bin<uint32_t>(static_cast<uint32_t>(r.session));
  w.Bin<uint64_t>(r.seq);
  w.Str(r.kind);
  w.Str(r.dbi);
  w.Str(r.text);
  w.Ms(r.driver_ms.shown, r.driver_ms.us);
  w.Ms(r.total_ms.shown, r.total_ms.us);
  w.Bin<int64_t>(r.driver_ms.shown ? r.driver_ms.us : 0);
  w.Bin<uint8_t>(r.driver_ms.shown ? 1 : 0);
  w.Bin<int32_t>(r.rc);
  w.Bin<int32_t>(r.db_error);
  w.Str(r.message);
  w.Bin<uint8_t>(r.error ? 1 : 0);
  w.Bin<uint8_t>(r.rows >= 0 ? 0 : 1);
  if (r.rows >= 0) w.Bin<int64_t>(r.rows);
  w.Ms(r.driver_ms.shown, r.start_us);
  w.Bin<uint32_t>(static_cast<uint32_t>(std::min<int64_t>(seconds, UINT32_MAX)));
  w.Bin<uint32_t>(static_cast<uint32_t>(micros));
  w.Str(source);
  w.Str(a.statement.fingerprint);
  w.Bin<uint64_t>(a.statement.fingerprint_hash);
  w.Bin<uint64_t>(a.statement.seq);
  w.Bin<uint8_t>(a.own_statement ? 1 : 0);
  w.Bin<uint64_t>(execution);
  w.Bin<int64_t>(execution_rows);
  row.resize(static_cast<size_t>(w.End() - row.data()));
}

}  // namespace qxtrace
