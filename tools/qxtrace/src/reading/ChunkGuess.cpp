// A chunk assembled ahead, and how the reading assembler checks it and
// takes it over.
#include "reading/ChunkGuess.h"

#include <unordered_map>

namespace qxtrace {

namespace {

// Request slots kept for reuse when a guess's requests replace this state's.
constexpr size_t kSpareRequests = 64;
// The room of the packed texts kept from chunk to chunk, at most.
constexpr size_t kKeptTextRoom = 4u << 20;

bool SameMs(const OptionalMs& a, const OptionalMs& b) { return a.shown == b.shown && a.us == b.us && a.ms == b.ms; }

// Two records of requests not yet handed on, `b` from a state whose lines
// count from `line_base` less and whose sessions from `session_shift` less.
bool SameRecord(const RequestRecord& a, const RequestRecord& b, uint64_t line_base, int session_shift) {
  return a.line == b.line + line_base && a.session == b.session + session_shift && a.seq == b.seq &&
         a.offset == b.offset && a.kind == b.kind && a.title_kind == b.title_kind && a.dbi == b.dbi &&
         a.text == b.text && SameMs(a.driver_ms, b.driver_ms) && SameMs(a.total_ms, b.total_ms) &&
         a.start_us == b.start_us && a.start_ms == b.start_ms && a.tick_count == b.tick_count &&
         a.time_of_day_us == b.time_of_day_us && a.rc == b.rc && a.db_error == b.db_error &&
         a.message == b.message && a.error == b.error && a.rows == b.rows && a.columns == b.columns &&
         a.statement == b.statement && a.in_flight == b.in_flight && a.part == b.part;
}

bool SameInfo(const ConnectionInfo& a, const ConnectionInfo& b) {
  return a.file == b.file && a.connection == b.connection && a.dbms == b.dbms && a.login == b.login &&
         a.database == b.database && a.server == b.server && a.dbparm == b.dbparm && a.session == b.session;
}

}  // namespace

void ChunkEvents::Clear() {
  GiveBackRoomOver(texts, kKeptTextRoom);
  texts.clear();
  requests.clear();
  events.clear();
  sessions.clear();
  infos.clear();
  incompletes.clear();
}

void ChunkEvents::Push(Event::Kind kind, size_t index) {
  Event e;
  e.kind = kind;
  e.announce_only = kind == Event::Kind::kConnection && announce_only_;
  e.prefix = prefix_;
  e.index = index;
  events.push_back(e);
}

bool ChunkEvents::OnSession(const SessionStart& s) {
  sessions.push_back(s);
  Push(Event::Kind::kSession, sessions.size() - 1);
  return true;
}

bool ChunkEvents::OnConnection(const ConnectionInfo& c) {
  infos.push_back(c);
  Push(Event::Kind::kConnection, infos.size() - 1);
  return true;
}

// Every field of a record but its names (file, part, connection, names
// tag), which the guess gives all its records alike.
void ChunkEvents::Pack(const RequestRecord& r, Packed& p, std::string& texts) {
#if defined(__x86_64__) && defined(__GLIBCXX__)
  static_assert(sizeof(RequestRecord) == 392, "a field added to RequestRecord must be packed here too");
#endif
  p.session = r.session;
  p.seq = r.seq;
  p.line = r.line;
  p.offset = r.offset;
  p.title_kind = r.title_kind;
  p.driver_ms = r.driver_ms;
  p.total_ms = r.total_ms;
  p.start_us = r.start_us;
  p.time_of_day_us = r.time_of_day_us;
  p.rc = r.rc;
  p.db_error = r.db_error;
  p.rows = r.rows;
  p.columns = r.columns;
  p.tick_count = r.tick_count;
  p.error = r.error;
  p.statement = r.statement;
  p.in_flight = r.in_flight;
  p.texts_at = texts.size();
  p.kind_bytes = static_cast<uint32_t>(r.kind.size());
  p.dbi_bytes = static_cast<uint32_t>(r.dbi.size());
  p.text_bytes = static_cast<uint32_t>(r.text.size());
  p.message_bytes = static_cast<uint32_t>(r.message.size());
  texts.append(r.kind).append(r.dbi).append(r.text).append(r.message);
}

void ChunkEvents::Unpack(const Packed& p, const std::string& texts, RequestRecord& r) {
  r.session = p.session;
  r.seq = p.seq;
  r.line = p.line;
  r.offset = p.offset;
  r.title_kind = p.title_kind;
  r.driver_ms = p.driver_ms;
  r.total_ms = p.total_ms;
  r.SetStartMicros(p.start_us);
  r.time_of_day_us = p.time_of_day_us;
  r.rc = p.rc;
  r.db_error = p.db_error;
  r.rows = p.rows;
  r.columns = p.columns;
  r.tick_count = p.tick_count;
  r.error = p.error;
  r.statement = p.statement;
  r.in_flight = p.in_flight;
  // Most requests show no DBI name and no message: an empty text is only
  // cleared, without a call to assign.
  auto take = [at = texts.data() + p.texts_at](std::string& to, uint32_t bytes) mutable {
    if (bytes == 0) {
      to.clear();
    } else {
      to.assign(at, bytes);
      at += bytes;
    }
  };
  take(r.kind, p.kind_bytes);
  take(r.dbi, p.dbi_bytes);
  take(r.text, p.text_bytes);
  take(r.message, p.message_bytes);
}

bool ChunkEvents::OnRequest(const RequestRecord& r) {
  requests.emplace_back();
  Pack(r, requests.back(), texts);
  Push(Event::Kind::kRequest, requests.size() - 1);
  return true;
}

bool ChunkEvents::OnIncomplete(const RequestRecord& r) {
  incompletes.push_back(r);
  Push(Event::Kind::kIncomplete, incompletes.size() - 1);
  return true;
}

ChunkGuess::ChunkGuess(const RequestAssembler& reader) : assembler_(reader.file_, events_, stats_) {
  assembler_.part_ = reader.part_;
  assembler_.part_serial_ = reader.part_serial_;
  assembler_.guess_ = this;
}

void ChunkGuess::Assemble(const ChunkTokens& chunk, bool last) {
  adopted = false;
  events_.Clear();
  snapshots_.clear();
  writer_notes_.clear();
  stats_ = FileStats{};
  assembler_.Clear();
  // A chunk most often begins inside a request, whose lines alone would make
  // the guess a request of their own that holds back the ones after it:
  // the guess begins at the first line that begins a request or a session.
  // (Where it begins is free: only its state after a snapshot's line counts.)
  size_t from = 0;
  for (; from < chunk.lines.size(); ++from) {
    const LineToken& t = chunk.lines[from];
    if (t.kind == LineToken::Kind::BannerRule) break;
    if (t.kind == LineToken::Kind::Prefixed &&
        (t.facts.body == Body::kTitle || t.facts.body == Body::kTitleAndText || t.facts.body == Body::kConnect)) {
      break;
    }
  }
  assembler_.FeedFrom(chunk, from, last);
}

void ChunkGuess::Offer(size_t pos) {
  if (!SnapshotAt(assembler_.starts_)) return;
  snapshots_.emplace_back();
  RequestAssembler::Snapshot& s = snapshots_.back();
  s.pos = pos;
  s.events = events_.events.size();
  s.writers_read = assembler_.writers_read_;
  s.writer_notes = writer_notes_.size();
  s.damage = stats_.damage;
  s.requests = stats_.requests;
  assembler_.TakeSnapshot(s);
}

void RequestAssembler::Clear() {
  for (Pending* p : order_) Recycle(p);
  order_.clear();
  conns_.clear();
  last_conn_ = last_owner_ = nullptr;
  banner_pending_ = stopped_ = slow_pending_ = prev_cr_ = file_tails_ = false;
  blank_lines_.clear();
  banner_date_.clear();
  banner_line_ = line_base_ = starts_ = writers_read_ = 0;
}

void RequestAssembler::TakeSnapshot(Snapshot& s) const {
  auto place = [this](const Pending* p) {
    return static_cast<size_t>(std::find(order_.begin(), order_.end(), p) - order_.begin());
  };
  s.order.resize(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) {
    const Pending& p = *order_[i];
    Snapshot::Request& q = s.order[i];
    q.prefix = p.conn->prefix;
    q.r = *p.r;
    q.standing = p.Standing();
    q.info = p.info;
  }
  s.conns.resize(conns_.size());
  size_t n = 0;
  for (const auto& [prefix, c] : conns_) {
    Snapshot::Connection& k = s.conns[n++];
    k.c = *c;
    k.current = c->current ? place(c->current) : Snapshot::kNone;
    k.waiting.clear();
    for (const Pending* w : c->waiting) k.waiting.push_back(place(w));
  }
  std::sort(s.conns.begin(), s.conns.end(),
            [](const Snapshot::Connection& a, const Snapshot::Connection& b) { return a.c.prefix < b.c.prefix; });
  s.has_last_conn = last_conn_ != nullptr;
  s.last_conn = last_conn_ ? last_conn_->prefix : 0;
  s.has_last_owner = last_owner_ != nullptr;
  s.last_owner = last_owner_ ? last_owner_->prefix : 0;
  s.banner_pending = banner_pending_;
  s.slow_pending = slow_pending_;
  s.prev_cr = prev_cr_;
  s.file_tails = file_tails_;
  s.blank_lines = blank_lines_;
  s.banner_date = banner_date_;
  s.banner_line = banner_line_;
}

// Whether this state, after the same lines of the chunk as the snapshot's,
// goes on as the guess's did: equal but for the counters that shift (seq and
// session numbers, line numbers, announces, names tags), and with no
// connection of the chunk that the guess had not met by then.
bool RequestAssembler::Agrees(const Snapshot& s, const ChunkGuess& g) const {
  const uint64_t base = line_base_;
  if (banner_pending_ != s.banner_pending || slow_pending_ != s.slow_pending || prev_cr_ != s.prev_cr ||
      file_tails_ != s.file_tails || blank_lines_ != s.blank_lines) {
    return false;
  }
  if (banner_pending_ && (banner_date_ != s.banner_date || banner_line_ != s.banner_line + base)) return false;
  if ((last_conn_ != nullptr) != s.has_last_conn || (last_conn_ && last_conn_->prefix != s.last_conn)) return false;
  if ((last_owner_ != nullptr) != s.has_last_owner || (last_owner_ && last_owner_->prefix != s.last_owner)) {
    return false;
  }
  const bool writers_asked = g.assembler_.writers_read_ != s.writers_read;
  // The connections the guess met, and no other of the chunk's.
  size_t met = 0;
  for (const auto& [prefix, c] : g.assembler_.conns_) met += conns_.count(prefix);
  if (met != s.conns.size()) return false;
  for (const Snapshot::Connection& k : s.conns) {
    auto it = conns_.find(k.c.prefix);
    if (it == conns_.end()) return false;
    const Conn& c = *it->second;
    if (c.Standing() != k.c.Standing() || (k.c.announced && !c.announced)) return false;
    // The writers only where the guess asked them anything after the
    // snapshot; else only their own notes follow from them (Adopt).
    if (writers_asked) {
      if (c.writers.size() != k.c.writers.size()) return false;
      for (size_t i = 0; i < c.writers.size(); ++i) {
        if (c.writers[i].us != k.c.writers[i].us || c.writers[i].line != k.c.writers[i].line + base) return false;
      }
    }
    // Its requests by their place in the order of beginning, compared below.
    if (k.current == Snapshot::kNone ? c.current != nullptr
                                     : k.current >= order_.size() || order_[k.current] != c.current) {
      return false;
    }
    if (c.waiting.size() != k.waiting.size()) return false;
    for (size_t i = 0; i < c.waiting.size(); ++i) {
      if (k.waiting[i] >= order_.size() || order_[k.waiting[i]] != c.waiting[i]) return false;
    }
  }
  // The requests not yet handed on, all of them: when the first is handed
  // on, and when the queue is too long, depend on every one.
  if (order_.size() != s.order.size()) return false;
  for (size_t i = 0; i < order_.size(); ++i) {
    const Pending& p = *order_[i];
    const Snapshot::Request& q = s.order[i];
    if (p.conn->prefix != q.prefix || p.Standing() != q.standing || !SameInfo(p.info, q.info)) return false;
    const Snapshot::Connection* k = s.Find(q.prefix);
    if (!k || !SameRecord(*p.r, q.r, base, p.conn->session - k->c.session)) return false;
  }
  return true;
}

// Hands on what the guess handed on after the snapshot, shifted onto this
// state's counters, and goes on from the guess's state at the chunk's end.
bool RequestAssembler::Adopt(ChunkGuess& g, const Snapshot& s, const ChunkTokens& chunk) {
  const uint64_t base = line_base_;
  RequestAssembler& a = g.assembler_;
  // The counters that shift, for each connection of the guess: the one
  // place where the guess's numbers are made this state's.
  struct Shift {
    int session = 0;
    uint64_t seq = 0;
    uint64_t tag = 0;             // this state's names tag for the connection's requests
    bool drop_announce = false;  // this state announced the connection, the guess not yet
    bool renote = false;         // its writers are this state's, with the guess's notes on top
    const std::string* hex = nullptr;  // the connection's prefix digits
  };
  std::unordered_map<uint64_t, Shift> shifts;
  for (const auto& [prefix, gc] : a.conns_) {
    Shift sh;
    sh.tag = gc->names_tag;
    sh.hex = &gc->hex;
    auto it = conns_.find(prefix);
    if (it != conns_.end()) {
      const Conn& c = *it->second;
      const Snapshot::Connection* k = s.Find(prefix);  // met by the guess at the snapshot: Agrees says so
      sh.session = c.session - k->c.session;
      sh.seq = c.seq - k->c.seq;
      if (c.names_part == part_serial_) sh.tag = c.names_tag;
      sh.drop_announce = c.announced && !k->c.announced;
      sh.renote = true;
    }
    shifts.emplace(prefix, sh);
  }
  auto shift_of = [&shifts, last = static_cast<Shift*>(nullptr), last_prefix = uint64_t(0)](uint64_t prefix) mutable
      -> Shift& {
    if (!last || last_prefix != prefix) {
      last = &shifts[prefix];
      last_prefix = prefix;
    }
    return *last;
  };
  auto shift_record = [base](RequestRecord& r, const Shift& sh) {
    r.line += base;
    r.session += sh.session;
    r.names_tag = sh.tag;
  };

  ChunkEvents& ev = g.events_;
  for (size_t i = s.events; i < ev.events.size() && !stopped_; ++i) {
    const ChunkEvents::Event& e = ev.events[i];
    Shift& sh = shift_of(e.prefix);
    switch (e.kind) {
      case ChunkEvents::Event::Kind::kSession: {
        SessionStart& ss = ev.sessions[e.index];
        ss.session += sh.session;
        ss.line += base;
        if (!visitor_.OnSession(ss)) stopped_ = true;
        break;
      }
      case ChunkEvents::Event::Kind::kConnection: {
        // The guess's first announce of a connection this state announced.
        const bool drop = e.announce_only && sh.drop_announce;
        sh.drop_announce = false;
        if (drop) break;
        ConnectionInfo& info = ev.infos[e.index];
        info.session += sh.session;
        if (!visitor_.OnConnection(info)) stopped_ = true;
        break;
      }
      case ChunkEvents::Event::Kind::kRequest: {
        // Into a record of this thread's, which a visitor that keeps it
        // exchanges for one it had before.
        if (!replayed_) replayed_ = std::make_unique<RequestRecord>();
        RequestRecord& r = *replayed_;
        ChunkEvents::Unpack(ev.requests[e.index], ev.texts, r);
        Name(r, sh.tag, *sh.hex);
        shift_record(r, sh);
        r.seq += sh.seq;
        if (!visitor_.TakeRequest(replayed_)) stopped_ = true;
        break;
      }
      case ChunkEvents::Event::Kind::kIncomplete: {
        RequestRecord& r = ev.incompletes[e.index];
        shift_record(r, sh);
        visitor_.OnIncomplete(r);
        break;
      }
    }
  }
  if (stopped_) return false;

  // The guess's state at the chunk's end becomes this one: its requests and
  // connections, shifted; connections it never met stay as they are.
  for (Pending* p : order_) {
    if (free_.size() < kSpareRequests) {
      Recycle(p);
    } else {
      delete p;
    }
  }
  order_.clear();
  for (auto& [prefix, gc] : a.conns_) {
    const Shift& sh = shifts[prefix];
    gc->session += sh.session;
    gc->seq += sh.seq;
    const bool named_here = gc->names_part == a.part_serial_;
    if (named_here) {
      gc->names_tag = sh.tag;
      gc->names_part = part_serial_;
    }
    auto it = conns_.find(prefix);
    if (it == conns_.end()) {
      for (Conn::WriterEnd& w : gc->writers) w.line += base;
      conns_.emplace(prefix, std::move(gc));
      continue;
    }
    Conn& c = *it->second;
    gc->writers = std::move(c.writers);
    gc->announced = gc->announced || c.announced;
    if (!named_here) {
      gc->names_tag = c.names_tag;
      gc->names_part = c.names_part;
    }
    it->second = std::move(gc);
  }
  a.conns_.clear();
  for (size_t i = s.writer_notes; i < g.writer_notes_.size(); ++i) {
    const ChunkGuess::WriterNote& n = g.writer_notes_[i];
    if (shift_of(n.prefix).renote) conns_[n.prefix]->NoteWriterEnd(n.before, n.us, n.line + base);
  }
  for (Pending* p : a.order_) {
    const Shift& sh = shifts[p->conn->prefix];
    shift_record(*p->r, sh);
    order_.push_back(p);
  }
  a.order_.clear();
  last_conn_ = a.last_conn_;
  last_owner_ = a.last_owner_;
  a.last_conn_ = a.last_owner_ = nullptr;
  banner_pending_ = a.banner_pending_;
  slow_pending_ = a.slow_pending_;
  prev_cr_ = a.prev_cr_;
  file_tails_ = a.file_tails_;
  blank_lines_ = a.blank_lines_;
  banner_date_ = a.banner_date_;
  banner_line_ = a.banner_line_ + base;
  starts_ += a.starts_;
  stats_.damage.Add(g.stats_.damage.Since(s.damage));
  stats_.requests += g.stats_.requests - s.requests;
  // The guess ended the chunk as EndChunk does: its finished requests are
  // handed on already.
  line_base_ += chunk.line_count;
  stats_.lines = line_base_;
  return true;
}

}  // namespace qxtrace
