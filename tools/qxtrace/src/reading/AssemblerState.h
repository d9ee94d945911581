// What the request assembler holds between lines: the requests being
// assembled and each connection's state. Shared by the assembler and by the
// check that a chunk assembled ahead on a parse worker agrees with it.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "reading/LineParser.h"
#include "reading/LogModel.h"
#include "reading/RequestAssembler.h"
#include "reading/RequestKinds.h"

namespace qxtrace {

struct RequestAssembler::Pending {
  // The record, never null: a hand-over takes it whole and leaves one it
  // delivered before, whose strings keep their room.
  std::unique_ptr<RequestRecord> r = std::make_unique<RequestRecord>();
  Conn* conn = nullptr;
  // Where the request stands: its title line awaits the statement on the
  // next line; its pre-call text is open; the driver call has returned (a
  // tail, a result or a post-call line came); its connection has moved on.
  enum class Phase : uint8_t { kAwaitingText, kPreCall, kReturned, kDone };
  Phase phase = Phase::kPreCall;
  bool Closed() const { return phase >= Phase::kReturned; }
  void Return() {
    if (phase < Phase::kReturned) phase = Phase::kReturned;
  }
  bool tailed = false;        // a DBI name or timing was applied
  bool has_result = false;
  bool is_connect = false;
  bool incomplete = false;
  bool single_waits = false;  // its single figure waits for the session's timing mode
  bool at_log_end = false;    // the last request of its connection when the log ended
  bool expects_tail = false;  // another request of its prefix began before its timing came
  bool judged = false;        // decided (its session ended, or showed it writes no tails): expects_tail says
                              // whether it needed a tail
  int64_t single_us = 0;
  Field field = Field::None;
  ConnectionInfo info;

  // The title, classified here once for every stage after this one.
  void SetKind(std::string_view title) {
    r->kind.assign(title);
    r->title_kind = ClassifyTitle(title, false);
  }
  bool IsFetch() const { return r->title_kind == RequestKind::kFetch; }
  // Where the request stands, but for its record and its connect details:
  // what two assemblers' states must share for them to go on alike.
  auto Standing() const {
    return std::make_tuple(phase, tailed, has_result, is_connect, incomplete, single_waits, at_log_end, expects_tail,
                           judged, single_us, field);
  }

  // As new, keeping the texts' room: a log has millions of requests.
  void Reset() {
    // The file, part and connection stay with their names tag: the next
    // use most often has the same.
    r->kind.clear();
    r->dbi.clear();
    r->text.clear();
    r->message.clear();
    r->session = 1;
    r->seq = r->line = r->offset = 0;
    r->title_kind = RequestKind::kOther;
    r->driver_ms = OptionalMs();
    r->total_ms = OptionalMs();
    r->SetStartMicros(0);
    r->time_of_day_us = kNoTimeOfDay;
    r->tick_count = false;
    r->rc = r->db_error = 0;
    r->error = false;
    r->rows = r->columns = -1;
    r->statement = false;
    r->in_flight = false;
    conn = nullptr;
    phase = Phase::kPreCall;
    tailed = has_result = is_connect = incomplete = single_waits = at_log_end = false;
    expects_tail = judged = false;
    single_us = 0;
    field = Field::None;
    if (!info.dbms.empty() || !info.login.empty() || !info.dbparm.empty() || !info.database.empty() ||
        !info.server.empty())
      info = ConnectionInfo{};
  }
};

struct RequestAssembler::Conn {
  uint64_t prefix = 0;
  std::string hex;
  int session = 0;
  uint64_t seq = 0;
  int64_t running_us = 0;     // driver time of the context so far, when no cumulative is shown
  bool shows_tails = false;   // this session's requests end with a DBI name or timing
  // A request of this session returned (its result or a post-call line
  // came) without either: the session writes neither, whatever other
  // sessions of the file show.
  bool shows_no_tails = false;
  bool announced = false;
  Pending* current = nullptr;
  // A single figure "(a MS)" is the request's time (Timing alone) or the
  // cumulative time (SumTiming alone); the log does not say which. The
  // cumulative time never falls, request times soon do: until one of the
  // two shows, the session's requests wait with their figure.
  SingleMode single = SingleMode::Unknown;
  int64_t single_prev_us = -1;
  int single_rises = 0;
  int64_t single_base_us = 0;  // the cumulative time before the first waiting request
  // Processes whose blocks have the same address write with the same
  // prefix. Their requests that wait for their timing on a fresh line, and
  // the cumulative time (and line) at which each writer's last timing stood.
  std::vector<Pending*> waiting;
  struct WriterEnd {
    int64_t us;
    uint64_t line;
  };
  std::vector<WriterEnd> writers;
  // A timing whose writer stood at `before` now stands at `us`.
  void NoteWriterEnd(int64_t before, int64_t us, uint64_t line);
  bool drop_post = false;  // the lines after a timing that could not be placed are dropped too
  // The session writes only its slow requests ("/*SlowRequestMS=N*/"): its
  // cumulative time may rise by more than the requests shown.
  bool slow_only = false;
  // The shape of the tails the session's title lines show, once one has.
  bool form_known = false;
  TailForm form;
  // The names tag of its requests in the part being read (part_serial).
  uint64_t names_tag = 0;
  uint64_t names_part = ~uint64_t(0);

  // What goes on as it is from line to line. The rest are counters that
  // another assembler's state may show shifted: the session and seq
  // (numbers), whether it was announced, and the names tag; the writers
  // (their lines shifted, and the ends of writers from before the chunk
  // that only a fresh timing line asks for); and the requests it holds.
  auto Standing() const {
    return std::make_tuple(running_us, shows_tails, shows_no_tails, single, single_prev_us, single_rises, single_base_us, drop_post,
                           slow_only, form_known, form_known ? form : TailForm{});
  }
};

// An image of an assembler's state between two lines of a chunk, taken by a
// guess (ChunkGuess) that assembles the chunk from a blank state: the
// requests in order of beginning, and each connection with its requests
// named by their place in that order.
struct RequestAssembler::Snapshot {
  size_t pos = 0;     // the chunk's lines [0, pos] had been fed
  size_t events = 0;  // what the guess had handed on by then
  uint64_t writers_read = 0;  // the guess's RequestAssembler::writers_read_ then
  size_t writer_notes = 0;    // its timings noted by writer then
  DamageCounts damage;
  uint64_t requests = 0;
  struct Request {
    uint64_t prefix = 0;
    RequestRecord r;
    decltype(std::declval<const Pending&>().Standing()) standing;
    ConnectionInfo info;
  };
  std::vector<Request> order;
  static constexpr size_t kNone = ~size_t(0);
  struct Connection {
    Conn c;  // its current and waiting pointers are not read: `current` and `waiting` are
    size_t current = kNone;
    std::vector<size_t> waiting;
  };
  std::vector<Connection> conns;  // by prefix
  const Connection* Find(uint64_t prefix) const {
    auto it = std::lower_bound(conns.begin(), conns.end(), prefix,
                               [](const Connection& c, uint64_t p) { return c.c.prefix < p; });
    return it != conns.end() && it->c.prefix == prefix ? &*it : nullptr;
  }
  bool has_last_conn = false, has_last_owner = false;
  uint64_t last_conn = 0, last_owner = 0;
  bool banner_pending = false, slow_pending = false, prev_cr = false, file_tails = false;
  std::string blank_lines, banner_date;
  uint64_t banner_line = 0;
};

}  // namespace qxtrace
