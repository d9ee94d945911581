// The records that the log reader makes of a trace log: connections, the
// sessions (banners) of a connection, and one record per traced request,
// streamed one at a time in log order to the annotation stage, through
// which every consumer (summary, requests, diff, exports, report) sees them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "reading/RequestKinds.h"

namespace qxtrace {

// Milliseconds as whole microseconds (the log's times have three decimals).
inline int64_t MsToMicros(double ms) { return static_cast<int64_t>(std::llround(ms * 1000.0)); }

// A value that a log line may or may not show. Timing texts are optional in
// the log (the time switches), so "not shown" must stay apart from zero.
// The log's times are whole microseconds: `us` keeps them so, and `ms` is
// exactly us / 1000.0, so that aggregating needs no rounding back.
struct OptionalMs {
  bool shown = false;
  double ms = 0.0;
  int64_t us = 0;
  void SetMicros(int64_t v) {
    shown = true;
    us = v;
    ms = static_cast<double>(v) / 1000.0;
  }
};

// A time-of-day stamp that a request does not carry.
constexpr int64_t kNoTimeOfDay = std::numeric_limits<int64_t>::min();

// One connection of one log file: its request block's prefix, and what its
// connect lines said. A connection is the prefix within one file; a new
// process that gets the same block address on the same log shows up as a
// later session of the same connection.
struct ConnectionInfo {
  std::string file;        // the log file as given on the command line
  std::string connection;  // the prefix's 16 hexadecimal digits, e.g. "0000000000CA6EB0"
  std::string dbms;        // "TRACE ODBC" of "CONNECT TO TRACE ODBC:", or "DUMMY CONNECTION"
  std::string login;       // LOGID= (else USERID=) of the connect lines, empty when not shown
  std::string database;    // DATABASE= or DATA=
  std::string server;      // SERVER=
  std::string dbparm;      // the DBPARM= text, as masked in the log
  int session = 0;         // the session the connect lines belong to
};

// The beginning of a session: a banner, attributed to the connection whose
// line follows it.
struct SessionStart {
  std::string file;
  std::string connection;
  int session = 0;        // 1 for the first banner of the connection
  std::string date_time;  // the banner's date line, trimmed ("12/24/2026 03:09")
  uint64_t line = 0;      // 1-based line number of the banner's date line
};

// What one traced request wrote. Fields the log did not show stay empty or
// unshown; nothing is guessed.
struct RequestRecord {
  std::string file;         // the log as the commands name it (a rolled set: its newest file)
  std::string part;         // the file (as given) where the request's first line lies: of a
                            // rolled set, the one that `offset` counts in; else `file`
  std::string connection;   // prefix digits
  int session = 1;          // banners of this connection so far (at least 1)
  uint64_t seq = 0;         // 1-based number of the request within its connection
  uint64_t line = 0;        // 1-based line number of the request's first line
  uint64_t offset = 0;      // byte offset of that line in its file

  std::string kind;         // the title ("PREPARE", "FETCH NEXT", "CONNECT", "DBPARM CHANGED", ...);
                            // empty for a request that showed only its DBI name or result
  RequestKind title_kind = RequestKind::kOther;  // what the title says it is (ClassifyTitle of kind)
  std::string dbi;          // "DBI_PREPARE" when DBI names are shown, else empty
  std::string text;         // the statement text (line breaks kept), or the request's
                            // arguments ("TABLE=EMP OWNER=dbo", the DBMS of a connect, ...)

  OptionalMs driver_ms;     // this request's driver time
  OptionalMs total_ms;      // the connection's cumulative driver time after it
  // Where the request lies on the connection's cumulative driver time:
  // total_ms - driver_ms when the log shows both, else the sum of the driver
  // times of the session's earlier requests. A timeline lays the request as
  // [start_ms, start_ms + driver_ms].
  double start_ms = 0.0;
  int64_t start_us = 0;     // the same in whole microseconds (start_ms is exactly start_us / 1000.0)
  void SetStartMicros(int64_t us) {
    start_us = us;
    start_ms = static_cast<double>(us) / 1000.0;
  }
  bool tick_count = false;  // timing in the "(15 MS)" tick-count form (whole milliseconds)
  // When the request's trace began, microseconds since 1970 (UTC), where its
  // first line carries the time of day; else kNoTimeOfDay.
  int64_t time_of_day_us = kNoTimeOfDay;

  int32_t rc = 0;           // return code of the result line, 0 without one
  int32_t db_error = 0;     // "(rc n)" of the result line
  std::string message;      // text after " : " of the result line
  bool error = false;       // a result line "*** ERROR n ***" (not the fetch/result end codes)

  // Rows: 1 for a fetch that delivered a row, 0 for a fetch that reached the
  // end, n of "^ n Rows Affected"; -1 when the request says nothing of rows.
  int64_t rows = -1;
  int64_t columns = -1;     // n of "^ n Columns"

  bool statement = false;   // a request that carries statement text (PREPARE, EXECUTE, ...)
  // The request never returned: the log ends after its pre-call text (its
  // process died or hangs, or the log was cut). It has no result and no time.
  bool in_flight = false;

  // Which file, part and connection the record names, as a number: two
  // records with the same tag other than 0 name the same three, so a stage
  // that follows a connection need not compare their texts (whose memory
  // another thread wrote) for every request. The assembler sets it; 0 where
  // not known (a record made otherwise, or whose names were changed).
  uint64_t names_tag = 0;
};

// The bytes of a record's texts: batches of records handed from thread to
// thread are bounded by them as well as by their count.
inline size_t TextBytes(const RequestRecord& r) { return r.text.size() + r.message.size(); }

// Records and their copies are reused by the thousand, each keeping the
// room of the longest text it held: room beyond `kept` is given back.
inline void GiveBackRoomOver(std::string& s, size_t kept) {
  if (s.capacity() > kept) std::string().swap(s);
}

// A record going back for reuse keeps the room of its texts for the next
// request, but not the room of a very long one.
inline void GiveBackLongRoom(RequestRecord& r) {
  constexpr size_t kKeptRoom = 16u << 10;
  GiveBackRoomOver(r.text, kKeptRoom);
  GiveBackRoomOver(r.message, kKeptRoom);
}

}  // namespace qxtrace
