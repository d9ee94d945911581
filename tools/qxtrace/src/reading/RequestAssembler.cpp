// Assembles requests from the parsed lines of one log file.
#include "reading/RequestAssembler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "reading/AssemblerState.h"
#include "reading/ChunkGuess.h"
#include "reading/FixedText.h"
#include "reading/LineBody.h"
#include "reading/RequestKinds.h"
#include "reading/Vocabulary.h"

namespace qxtrace {

namespace {

constexpr size_t kMaxWaiting = 4096;         // requests held back for the order of beginning
constexpr int kRisesOfACumulativeTime = 4;   // single figures rising in a row, never falling
constexpr size_t kMaxWaitingForTiming = 64;  // requests of one prefix that wait for a fresh timing line
constexpr size_t kMaxBlankLines = 1u << 16;  // bytes of empty lines held for a statement that may go on


// A names tag (RequestRecord::names_tag) never given before in this process:
// records of different reads, files or connections never share one.
uint64_t NewNamesTag() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

std::string Hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
  return buf;
}

// Data can hold control characters; the module writes each as its control
// picture (U+2401..U+241F for U+0001..U+001F, U+2421 for U+007F) so that
// data never starts a line or a column. A driver's message gets them back.
void RestoreControlCharacters(std::string& s) {
  size_t at = s.find("\xE2\x90");
  if (at == std::string::npos) return;
  std::string out = s.substr(0, at);
  for (size_t i = at; i < s.size();) {
    unsigned char c2 = i + 2 < s.size() ? static_cast<unsigned char>(s[i + 2]) : 0;
    if (s.compare(i, 2, "\xE2\x90") == 0 && ((c2 >= 0x81 && c2 <= 0x9F) || c2 == 0xA1)) {
      out.push_back(c2 == 0xA1 ? '\x7F' : static_cast<char>(c2 - 0x80));
      i += 3;
    } else {
      out.push_back(s[i++]);
    }
  }
  s = std::move(out);
}

}  // namespace

// The title and connect lines show the session's form of tails.
void RequestAssembler::LearnForm(Conn& c, const LineTail& tail) {
  c.form = TailForm::Of(tail);
  c.form_known = true;
}

// A statement's text may itself end like a timing or a DBI name
// ("... '(1.000 MS)'"). Only an ending of the form that the session's other
// lines show is its tail; the rest is text.
LineToken RequestAssembler::AsStatementLine(const LineToken& t, const Conn& c) {
  if (!c.form_known) {
    // Before the session has shown its form: two tails of different forms
    // are the text's ending and the line's own tail.
    if (t.tails != 2 || TailForm::Of(t.tail[0]) == TailForm::Of(t.tail[1])) return t;
    LineToken u = t;
    bool found = false;
    u.text = StripTailOfForm(t.raw, TailForm::Of(t.tail[1]), &u.tail[0], &found);
    u.tails = found ? 1 : 0;
    u.length = -1;
    return u;
  }
  if (t.tails == 0 || (t.tails == 1 && TailForm::Of(t.tail[0]) == c.form)) return t;
  // A DBI name alone is the first of two pieces when the text filled a write.
  if (t.tails == 1 && c.form.dbi && TailForm::Of(t.tail[0]) == TailForm{true, TailForm::Timing::kNone}) return t;
  LineToken u = t;
  bool found = false;
  u.text = StripTailOfForm(t.raw, c.form, &u.tail[0], &found);
  u.tails = found ? 1 : 0;
  u.length = -1;
  return u;
}

RequestAssembler::RequestAssembler(std::string file, LogVisitor& visitor, FileStats& stats)
    : file_(std::move(file)), part_(file_), visitor_(visitor), stats_(stats) {}

RequestAssembler::~RequestAssembler() {
  for (Pending* p : order_) delete p;
}

RequestAssembler::Conn& RequestAssembler::ConnOf(uint64_t prefix) {
  auto it = conns_.find(prefix);
  if (it == conns_.end()) {
    auto c = std::make_unique<Conn>();
    c->prefix = prefix;
    c->hex = Hex16(prefix);
    it = conns_.emplace(prefix, std::move(c)).first;
  }
  return *it->second;
}

RequestAssembler::Pending* RequestAssembler::Start(Conn& c, uint64_t line, const LineToken& t) {
  if (c.current) {
    // The request before gives way without a DBI name or timing on a prefix
    // that never showed a timing: no other writer of the prefix can still
    // bring it on a fresh line, so the session writes none.
    const Pending& q = *c.current;
    if (!q.Closed() && !q.tailed && !q.r->kind.empty() && !c.shows_tails && !c.shows_no_tails) {
      ++writers_read_;
      if (c.writers.empty()) ShowsNoTails(c);
    }
    SetAside(c);
  }
  Pending* p;
  if (!free_.empty()) {
    p = free_.back().release();
    free_.pop_back();
    p->Reset();
  } else {
    p = new Pending();
  }
  p->conn = &c;
  // The slot most often names them already: its strings came back from a
  // hand-over with a tag of this connection.
  if (c.names_part != part_serial_) {
    c.names_tag = NewNamesTag();
    c.names_part = part_serial_;
  }
  Name(*p->r, c.names_tag, c.hex);
  p->r->session = c.session < 1 ? 1 : c.session;
  p->r->line = line;
  p->r->offset = t.offset;
  p->r->time_of_day_us = t.time_of_day_us;
  c.current = p;
  order_.push_back(p);
  ++starts_;
  // The finished requests at the front are handed on at every start (and at
  // a chunk's end), never by a count of them: the requests being assembled
  // stay in the cache, and when each is handed on depends on the lines alone,
  // so that a chunk assembled ahead from a blank state hands them on between
  // the same sessions as the assembler that reads the log in order.
  Drain(false);
  return p;
}

// The request's connection has moved on: nothing more can belong to it.
void RequestAssembler::Close(Conn& c, Pending* p) {
  if (p->phase == Pending::Phase::kDone) return;
  const bool closed = p->Closed();
  p->phase = Pending::Phase::kDone;
  if (!closed && !p->r->in_flight && NeedsTail(c, *p)) p->incomplete = true;
  if (c.current == p) c.current = nullptr;
  auto w = std::find(c.waiting.begin(), c.waiting.end(), p);
  if (w != c.waiting.end()) c.waiting.erase(w);
}

// With DBI names or timing in its session, a request's line always ends
// with them; one that never got them was cut off (a crash, NULs, the log's
// end). Before its session has shown either way, the file's other sessions
// say what to expect; a session that has shown none (a run with other
// switches on the same log) expects none.
bool RequestAssembler::NeedsTail(const Conn& c, const Pending& p) const {
  if (p.expects_tail || p.judged) return p.expects_tail;
  return c.shows_tails || (file_tails_ && !c.shows_no_tails);
}

void RequestAssembler::ShowsNoTails(Conn& c) {
  c.shows_no_tails = true;
  // The requests set aside so far need none: what comes later (a piece of
  // damage that looks like a timing, say) does not undo what was read.
  for (Pending* w : c.waiting) w->judged = true;
}

void RequestAssembler::Returned(Conn& c, Pending& p) {
  // A request without a title (its result line alone) has no tail in any
  // session.
  if (!p.tailed && !c.shows_tails && !p.r->kind.empty() && !c.shows_no_tails) ShowsNoTails(c);
  p.Return();
}

// The connection's current request gives way to the next: done, unless it
// still waits for its timing, which another process of the same block
// address may have delayed to a fresh line.
void RequestAssembler::SetAside(Conn& c) {
  Pending* p = c.current;
  c.current = nullptr;
  if (p->Closed()) {
    Close(c, p);
    return;
  }
  p->expects_tail = c.shows_tails;
  // Set aside in a session that has shown it writes no tails: it needs none.
  if (!c.shows_tails && c.shows_no_tails) p->judged = true;
  c.waiting.push_back(p);
  if (c.waiting.size() > kMaxWaitingForTiming) Close(c, c.waiting.front());
}

// The request that a timing on a fresh line belongs to, or null when the
// log cannot tell (several of the prefix's requests wait and more than one
// could be the writer's). Its writer's cumulative time before the request
// is `first` less than `second`; a request began after that writer's last
// timing.
RequestAssembler::Pending* RequestAssembler::Claimant(Conn& c, const LineTail& tail, bool* ambiguous) {
  *ambiguous = false;
  std::vector<Pending*> open;
  if (c.current && (!c.current->Closed() || Completes(*c.current, tail))) open.push_back(c.current);
  for (Pending* p : c.waiting) {
    if (!p->Closed() || Completes(*p, tail)) open.push_back(p);
  }
  if (open.size() <= 1) return open.empty() ? nullptr : open.front();
  if (tail.has_second) {
    ++writers_read_;
    int64_t before = tail.second_us - tail.first_us;
    const Conn::WriterEnd* writer = nullptr;
    for (const auto& w : c.writers) {
      if (w.us == before) writer = &w;
    }
    if (writer) {
      std::vector<Pending*> after;
      for (Pending* p : open) {
        if (p->r->line > writer->line) after.push_back(p);
      }
      if (after.size() == 1) return after.front();
    }
  }
  *ambiguous = true;
  return nullptr;
}

void RequestAssembler::NoteWriter(Conn& c, const LineTail& tail, uint64_t line) {
  if (!tail.has_second) return;
  int64_t before = tail.second_us - tail.first_us;
  c.NoteWriterEnd(before, tail.second_us, line);
  if (guess_) guess_->NotedWriter(c.prefix, before, tail.second_us, line);
}

void RequestAssembler::Conn::NoteWriterEnd(int64_t before, int64_t us, uint64_t line) {
  // The writer of the last timing is the likeliest: it is kept last. Most
  // often it wrote this one too, and simply moves on.
  if (!writers.empty() && writers.back().us == before) {
    writers.back() = {us, line};
    return;
  }
  for (size_t i = writers.size(); i-- > 0;) {
    if (writers[i].us != before) continue;
    writers.erase(writers.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  writers.push_back({us, line});
  if (writers.size() > kMaxWaitingForTiming) writers.erase(writers.begin());
}

void RequestAssembler::ApplyTail(Conn& c, Pending* p, const LineTail& tail) {
  if (!tail.dbi.empty()) p->r->dbi.assign(tail.dbi);
  if (tail.timed && !tail.has_second && !tail.tick) {
    ApplySingleFigure(c, p, tail.first_us);
  } else if (tail.timed) {
    p->r->driver_ms.SetMicros(tail.first_us);
    p->r->tick_count = tail.tick;
    if (tail.has_second) {
      p->r->total_ms.SetMicros(tail.second_us);
      p->r->SetStartMicros(tail.second_us - tail.first_us);
      c.running_us = tail.second_us;
    } else {
      p->r->SetStartMicros(c.running_us);
      c.running_us += tail.first_us;
    }
  }
  p->tailed = true;
  p->Return();
  p->field = Field::None;
  c.shows_tails = true;
  file_tails_ = true;
}

void RequestAssembler::ApplySingleFigure(Conn& c, Pending* p, int64_t us) {
  p->single_us = us;
  if (c.single == SingleMode::Cumulative) {
    p->r->total_ms.SetMicros(us);
    p->r->driver_ms.SetMicros(std::max<int64_t>(0, us - c.running_us));
    p->r->SetStartMicros(c.running_us);
    c.running_us = std::max(c.running_us, us);
    return;
  }
  // As the request's time, until the session shows otherwise.
  if (c.single == SingleMode::Unknown && c.single_prev_us < 0) c.single_base_us = c.running_us;
  p->r->driver_ms.SetMicros(us);
  p->r->SetStartMicros(c.running_us);
  c.running_us += us;
  if (c.single != SingleMode::Unknown) return;
  p->single_waits = true;
  if (c.single_prev_us >= 0 && us < c.single_prev_us) {
    DecideSingle(c, SingleMode::Request);
  } else {
    if (c.single_prev_us >= 0 && us > c.single_prev_us) ++c.single_rises;
    c.single_prev_us = us;
    if (c.single_rises >= kRisesOfACumulativeTime) DecideSingle(c, SingleMode::Cumulative);
  }
}

void RequestAssembler::DecideSingle(Conn& c, SingleMode mode) {
  c.single = mode;
  int64_t base = c.single_base_us;
  for (Pending* q : order_) {
    if (q->conn != &c || !q->single_waits) continue;
    q->single_waits = false;
    if (mode != SingleMode::Cumulative) continue;
    q->r->total_ms.SetMicros(q->single_us);
    q->r->driver_ms.SetMicros(std::max<int64_t>(0, q->single_us - base));
    q->r->SetStartMicros(base);
    base = std::max(base, q->single_us);
  }
  if (mode == SingleMode::Cumulative) c.running_us = base;
}

bool RequestAssembler::Completes(const Pending& p, const LineTail& tail) {
  return p.tailed && !p.r->driver_ms.shown && tail.dbi.empty() && tail.timed && !p.has_result;
}

void RequestAssembler::ApplyTails(Conn& c, Pending* p, const LineToken& t, uint64_t line) {
  for (uint8_t i = 0; i < t.tails; ++i) {
    const LineTail& tail = t.tail[i];
    // The DBI name and the timing may come in two pieces (the name on a
    // fresh line of its own after a very long text, the timing later): a
    // timing without a name completes a request that has its name only.
    bool completes = Completes(*p, tail);
    // Any other tail after the request's own: a request without text of
    // its own (no title, or the values of a bind) continued the line.
    if (p->tailed && !completes) p = Start(c, line, t);
    ApplyTail(c, p, tail);
    NoteWriter(c, tail, line);
  }
}

void RequestAssembler::OnPrefixed(const LineToken& t, uint64_t line) {
  Conn& c = (last_conn_ && last_conn_->prefix == t.prefix) ? *last_conn_ : ConnOf(t.prefix);
  last_conn_ = &c;
  last_owner_ = &c;
  if (banner_pending_) {
    banner_pending_ = false;
    if (c.current) SetAside(c);
    // The requests still waiting are the ended session's: what they need is
    // what that session showed.
    for (Pending* w : c.waiting) {
      if (w->judged) continue;
      w->expects_tail = NeedsTail(c, *w);
      w->judged = true;
    }
    ++c.session;
    c.shows_tails = false;
    c.shows_no_tails = false;
    c.form_known = false;
    c.slow_only = slow_pending_;
    slow_pending_ = false;
    // A session's switches may differ from the last one's.
    if (c.single == SingleMode::Unknown) DecideSingle(c, SingleMode::Request);
    c.single = SingleMode::Unknown;
    c.single_prev_us = -1;
    c.single_rises = 0;
    SessionStart s{file_, c.hex, c.session, banner_date_, banner_line_};
    if (guess_) guess_->From(c.prefix, false);
    if (!visitor_.OnSession(s)) stopped_ = true;
  }
  if (c.session == 0) c.session = 1;
  const BodyFacts& f = t.facts;
  if (c.drop_post) {
    if (IsPostCall(f.body)) return;
    c.drop_post = false;
  }
  Pending* cur = c.current;

  switch (f.body) {
    case Body::kResult: {
      // The result line, written after the call whatever else was written.
      if (!cur || cur->has_result) cur = Start(c, line, t);
      Pending& p = *cur;
      p.r->rc = static_cast<int32_t>(f.number);
      p.r->error = f.error;
      p.r->db_error = f.db_error;
      p.field = Field::None;
      if (f.message) {
        p.r->message.assign(f.rest);
        p.field = Field::Message;
      }
      // A fetch that reached the end delivered no row; one whose value was
      // cut to fit (DBI_FETCHTRUNC) delivered its row.
      if (p.IsFetch() && !p.r->error) p.r->rows = f.number == 2 ? 1 : 0;
      p.has_result = true;
      Returned(c, p);
      // A tail here belongs to a later request without text of its own.
      if (t.tails) {
        p.tailed = true;
        ApplyTails(c, &p, t, line);
      }
      return;
    }
    default:
      break;
  }

  if (cur && cur->phase == Pending::Phase::kAwaitingText) {
    cur->phase = Pending::Phase::kPreCall;
    // A bare "EXECUTE:" is also the whole line of a generic execute when the
    // log shows neither DBI names nor timing; the next request's title line
    // is then no statement.
    if (f.body != Body::kTitle || t.tails) {
      LineToken u = AsStatementLine(t, c);
      cur->r->text.assign(u.text);
      cur->r->statement = true;
      cur->field = Field::Text;
      ApplyTails(c, cur, u, line);
      return;
    }
  }

  const bool open_connect = cur && !cur->Closed() && cur->is_connect;
  switch (f.body) {
    case Body::kTailOnly: {
      // The fresh line on which a request's DBI name or timing goes on when
      // another writer had interrupted its line.
      bool ambiguous = false;
      Pending* claimant = Claimant(c, t.tail[0], &ambiguous);
      if (ambiguous) {
        // Requests of several processes with this prefix wait: which one the
        // timing belongs to, the log does not say. It is counted, not guessed.
        ++stats_.damage.mixed;
        if (c.current) SetAside(c);
        c.drop_post = true;
        return;
      }
      if (!claimant) {
        // No request waits for it. A request without text of its own that
        // continued its connection's line owns it when its cumulative figure
        // continues the connection's one chain; otherwise no request can own
        // it (another process with the same prefix, damage): it is counted,
        // and never starts a request.
        const LineTail& tail = t.tail[0];
        int64_t before = tail.second_us - tail.first_us;
        ++writers_read_;
        bool continues = tail.has_second && c.writers.size() <= 1 &&
                         (c.slow_only ? before >= c.running_us : std::llabs(before - c.running_us) <= 1);
        if (!continues) {
          ++stats_.damage.unplaced;
          if (c.current) SetAside(c);
          c.drop_post = true;
          return;
        }
        claimant = Start(c, line, t);
      } else if (claimant != c.current) {
        // What follows (the result, the rows) is the claimant's.
        if (c.current) SetAside(c);
        auto w = std::find(c.waiting.begin(), c.waiting.end(), claimant);
        if (w != c.waiting.end()) c.waiting.erase(w);
        c.current = claimant;
      }
      ApplyTails(c, claimant, t, line);
      return;
    }
    case Body::kTitle:
      // The most common line: a request's own title line ("COMMIT:").
      if (open_connect) break;
      cur = Start(c, line, t);
      cur->SetKind(f.head);
      if (IsStatementTitle(f.head) && t.tails == 0) cur->phase = Pending::Phase::kAwaitingText;
      if (t.tails == 1) LearnForm(c, t.tail[0]);
      ApplyTails(c, cur, t, line);
      return;
    case Body::kConnectLabel:
      // The lines of a connect's pre-call text.
      if (!open_connect) break;
      if (f.head == "LOGID=" || (f.head == "USERID=" && cur->info.login.empty())) cur->info.login.assign(f.rest);
      if (f.head == "DATABASE=" || f.head == "DATA=") cur->info.database.assign(f.rest);
      if (f.head == "SERVER=") cur->info.server.assign(f.rest);
      if (f.head == "DBPARM=") {
        cur->info.dbparm.assign(f.rest);
        cur->field = Field::DbParm;
      } else {
        cur->field = Field::None;
      }
      if (t.tails == 1) LearnForm(c, t.tail[0]);
      ApplyTails(c, cur, t, line);
      return;
    case Body::kBindValue:
      // The input parameters of a prepare with bind variables or a bind.
      if (!cur || cur->Closed() ||
          (cur->r->kind != "PREPARE WITH BIND VARIABLES" && cur->r->kind != "BIND VALUES")) {
        break;
      }
      cur->field = Field::Row;
      ApplyTails(c, cur, t, line);
      return;
    default:
      break;
  }

  // Lines written after the driver call.
  if (cur && f.body != Body::kBindValue) {
    bool post = true;
    switch (f.body) {
      case Body::kRowsAffected:
        cur->r->rows = f.number;
        break;
      case Body::kColumnCount:
        cur->r->columns = f.number;
        break;
      case Body::kRow:
      case Body::kEmpty:
        if (f.body == Body::kEmpty && !cur->IsFetch()) {
          post = false;
          break;
        }
        if (cur->IsFetch() && !cur->r->error && (cur->r->rc == 0 || cur->r->rc == 2)) cur->r->rows = 1;
        cur->field = Field::Row;
        break;
      case Body::kUniqueKeyAnswer:
      case Body::kSyntax:
      case Body::kDescribe:
      case Body::kBoundColumn:
      case Body::kBindColumns:
        break;
      default:
        post = false;
    }
    if (post) {
      if (cur->field != Field::Row) cur->field = Field::None;
      Returned(c, *cur);
      if (t.tails) {
        cur->tailed = true;
        ApplyTails(c, cur, t, line);
      }
      return;
    }
  }

  // The rest of a text too long for one write, on a fresh line of its own:
  // it continues the statement, value or message that the connection was
  // writing, unless it is a request of its own (its DBI name says so).
  if (cur && f.body != Body::kBindValue && f.body != Body::kTitle && f.body != Body::kNewDbParm &&
      !(t.tails && !t.tail[0].dbi.empty()) && !StartsRequest(f.body)) {
    bool open_text = !cur->Closed() && (cur->field == Field::Text || cur->field == Field::DbParm);
    if (open_text) {
      cur->r->text.append(t.text);
      if (cur->field == Field::DbParm && cur->is_connect) cur->info.dbparm.append(t.text);
      ApplyTails(c, cur, t, line);
      return;
    }
    if (cur->field == Field::Row) {
      ApplyTails(c, cur, t, line);
      return;
    }
    if (cur->Closed() && cur->field == Field::Message) {
      cur->r->message.append(t.raw);
      return;
    }
  }

  // A new request.
  Pending* p = Start(c, line, t);
  switch (f.body) {
    case Body::kTitle:
      p->SetKind(f.head);
      if (IsStatementTitle(f.head) && t.tails == 0) p->phase = Pending::Phase::kAwaitingText;
      break;
    case Body::kConnect:
      p->SetKind("CONNECT");
      p->r->text.assign(f.rest);
      p->is_connect = true;
      p->info.dbms.assign(f.head);
      break;
    case Body::kNewDbParm:
      p->SetKind("DBPARM CHANGED");
      p->r->text.assign(f.rest);
      p->field = Field::DbParm;
      break;
    case Body::kUniqueKeyCheck:
      p->SetKind("UNIQUE KEY CHECK");
      p->r->text.assign(f.rest);
      break;
    case Body::kBindValue:
      p->SetKind("BIND VALUES");
      p->field = Field::Row;
      break;
    case Body::kTitleAndText:
      p->SetKind(f.head);
      p->r->text.assign(f.rest);
      p->field = f.head == "EXECUTE REMOTE PROCEDURE" ? Field::Rpc : Field::Text;
      break;
    default:
      // No title: a debug message (its text is the whole line), or a
      // request that showed only its DBI name.
      p->r->text.assign(t.text);
      p->field = Field::Text;
      break;
  }
  if (p->is_connect) c.running_us = 0;  // a new context: its cumulative time starts at 0
  ApplyTails(c, p, t, line);
}

void RequestAssembler::OnPlain(const LineToken& t, bool file_last) {
  Conn* c = last_owner_;
  if (c && c->drop_post) return;  // the rest of a text after a timing that could not be placed
  Pending* p = c ? c->current : nullptr;
  if (p && p->phase != Pending::Phase::kDone) {
    bool rpc_param = StartsWith(t.text, " TYPE ") || StartsWith(t.text, " ARRAY TYPE ");
    if (p->field == Field::Rpc && rpc_param) {
      ApplyTails(*c, p, t, p->r->line);
      return;
    }
    switch (p->field) {
      case Field::Text: {
        // A statement's own line breaks, as the application wrote them.
        p->r->text.append(blank_lines_);
        if (prev_cr_) p->r->text.push_back('\r');
        p->r->text.push_back('\n');
        LineToken u = p->r->statement ? AsStatementLine(t, *c) : t;
        p->r->text.append(u.text);
        ApplyTails(*c, p, u, p->r->line);
        return;
      }
      case Field::DbParm:
        p->r->text.push_back('\n');
        p->r->text.append(t.text);
        if (p->is_connect) {
          p->info.dbparm.push_back('\n');
          p->info.dbparm.append(t.text);
        }
        ApplyTails(*c, p, t, p->r->line);
        return;
      case Field::Message:
        p->r->message.push_back('\n');
        p->r->message.append(t.raw);
        return;
      case Field::Row:
        // A value with a line break: nothing of it is kept, but a bind's
        // value is followed by the request's DBI name and timing.
        ApplyTails(*c, p, t, p->r->line);
        return;
      default:
        break;
    }
  }
  if (file_last) {
    ++stats_.damage.cut_lines;
  } else {
    ++stats_.damage.foreign_lines;
  }
}

bool RequestAssembler::Feed(const ChunkTokens& chunk, bool last, ChunkGuess* guess) {
  stats_.damage.Add(chunk.damage);
  size_t next = 0;
  if (guess) {
    // The lines up to each of the guess's snapshots, until this state agrees
    // with one: the guess went on from there as this assembler would have.
    for (const Snapshot& s : guess->Snapshots()) {
      for (; next <= s.pos; ++next) {
        if (stopped_) return false;
        FeedLine(chunk.lines[next], last);
      }
      if (Agrees(s, *guess)) {
        guess->adopted = true;
        return Adopt(*guess, s, chunk);
      }
    }
  }
  return FeedFrom(chunk, next, last);
}

bool RequestAssembler::FeedFrom(const ChunkTokens& chunk, size_t next, bool last) {
  for (; next < chunk.lines.size(); ++next) {
    if (stopped_) return false;
    const uint64_t starts = starts_;
    FeedLine(chunk.lines[next], last);
    if (guess_ && starts_ != starts) guess_->Offer(next);
  }
  EndChunk(chunk);
  return !stopped_;
}

void RequestAssembler::EndChunk(const ChunkTokens& chunk) {
  line_base_ += chunk.line_count;
  stats_.lines = line_base_;
  Drain(false);
}

void RequestAssembler::FeedLine(const LineToken& t, bool last) {
  uint64_t line = line_base_ + t.index + 1;
  bool file_last = last && t.last_of_chunk;
  switch (t.kind) {
    case LineToken::Kind::Prefixed:
      OnPrefixed(t, line);
      break;
    case LineToken::Kind::Plain:
      OnPlain(t, file_last);
      break;
    case LineToken::Kind::BannerDate:
      banner_pending_ = true;
      banner_date_.assign(t.text);
      banner_line_ = line;
      last_owner_ = nullptr;
      break;
    case LineToken::Kind::BannerRule:
      last_owner_ = nullptr;
      break;
    case LineToken::Kind::OutputEnabled:
    case LineToken::Kind::OutputOff:
      // Ends the DBParm change that switched output; no timing follows
      // when it switched output off.
      if (last_owner_ && last_owner_->current) {
        last_owner_->current->Return();
        last_owner_->current->field = Field::None;
      }
      last_owner_ = nullptr;
      break;
    case LineToken::Kind::Damaged:
      last_owner_ = nullptr;
      break;
    case LineToken::Kind::Generation:
      // The start of the next file of a rolled log, fed as one stream:
      // the requests go on across it.
      break;
    case LineToken::Kind::SlowRequests:
      slow_pending_ = banner_pending_;
      break;
    case LineToken::Kind::Empty:
      // Empty lines inside a statement are its own: they are kept until
      // the next line shows whether the statement goes on after them.
      if (last_owner_ && last_owner_->current && last_owner_->current->field == Field::Text &&
          blank_lines_.size() < kMaxBlankLines) {
        if (prev_cr_) blank_lines_.push_back('\r');
        blank_lines_.push_back('\n');
        blank_lines_.append(t.text);
      }
      break;
  }
  if (t.kind != LineToken::Kind::Empty) blank_lines_.clear();
  prev_cr_ = t.ends_cr;
}

void RequestAssembler::Drain(bool force_all) {
  while (!order_.empty() && !stopped_) {
    Pending* p = order_.front();
    bool full = force_all || order_.size() > kMaxWaiting;
    if (p->phase != Pending::Phase::kDone) {
      if (!full) break;
      Close(*p->conn, p);
    }
    if (p->single_waits) {
      if (!full) break;
      DecideSingle(*p->conn, SingleMode::Request);
    }
    order_.pop_front();
    Emit(p);
    Recycle(p);
  }
}

void RequestAssembler::Recycle(Pending* p) {
  GiveBackLongRoom(*p->r);
  free_.emplace_back(p);
}

void RequestAssembler::Name(RequestRecord& r, uint64_t tag, const std::string& hex) const {
  if (r.names_tag == tag) return;
  r.file = file_;
  r.part = part_;
  r.connection = hex;
  r.names_tag = tag;
}

void RequestAssembler::Emit(Pending* p) {
  Conn& c = *p->conn;
  if (p->incomplete) {
    ++stats_.damage.incomplete;
    if (guess_) guess_->From(c.prefix, false);
    visitor_.OnIncomplete(*p->r);
    return;
  }
  p->r->seq = ++c.seq;
  RestoreControlCharacters(p->r->message);
  // A fetch ends its rows with a result line; one without a result line and
  // without row lines delivered its row all the same (FetchBuffers=0
  // writes no row lines).
  // The log's last fetch may have lost its row line with the log's end.
  if (p->IsFetch() && p->r->rows < 0 && !p->has_result && !p->at_log_end) p->r->rows = 1;
  if (p->is_connect || !c.announced) {
    ConnectionInfo info = p->is_connect ? p->info : ConnectionInfo{};
    info.file = file_;
    info.connection = c.hex;
    info.session = p->r->session;
    c.announced = true;
    if (guess_) guess_->From(c.prefix, !p->is_connect);
    if (!visitor_.OnConnection(info)) {
      stopped_ = true;
      return;
    }
  }
  ++stats_.requests;
  if (guess_) guess_->From(c.prefix, false);
  // The record is not read again before its slot is reset for another request.
  if (!visitor_.TakeRequest(p->r)) stopped_ = true;
  if (!p->r) p->r = std::make_unique<RequestRecord>();  // taken without one given back
}

bool RequestAssembler::Finish() {
  for (auto& [k, c] : conns_) {
    // The last request of a connection that the log ends before its result
    // never returned: it is in flight, not damage.
    Pending* last = c->current;
    for (Pending* w : c->waiting) {
      if (!last || w->r->line > last->r->line) last = w;
    }
    if (last) last->at_log_end = true;
    if (last && !last->Closed() && NeedsTail(*c, *last)) {
      last->r->in_flight = true;
    }
    if (c->current) Close(*c, c->current);
    while (!c->waiting.empty()) Close(*c, c->waiting.front());
  }
  Drain(true);
  return !stopped_;
}

}  // namespace qxtrace
