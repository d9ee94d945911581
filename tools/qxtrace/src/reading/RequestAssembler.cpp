// Assembles requests from the parsed lines of one log file.
#include "reading/RequestAssembler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "reading/RequestKinds.h"
#include "reading/Vocabulary.h"

namespace qxtrace {

namespace {

constexpr size_t kMaxWaiting = 4096;  // requests held back for the order of beginning
constexpr int kRisesOfACumulativeTime = 4;
constexpr size_t kMaxWaitingForTiming = 64;  // requests of one prefix that wait for a fresh timing line  // single figures rising in a row, never falling

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

bool ParseInt(std::string_view s, int64_t* v) {
  if (s.empty() || s.size() > 20) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  int64_t x = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    x = x * 10 + (s[i] - '0');
  }
  *v = s[0] == '-' ? -x : x;
  return true;
}

// "^ 5 Rows Affected " and "^ 6 Columns ".
bool ParseCaret(std::string_view body, std::string_view word, int64_t* n) {
  std::string_view b = Trim(body);
  if (!StartsWith(b, "^ ") || !EndsWith(b, word)) return false;
  return ParseInt(Trim(b.substr(2, b.size() - 2 - word.size())), n);
}

std::string Hex16(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
  return buf;
}

// "VCHAR Length=5 ID=x *abc*" (an input parameter) or "LONG Length=4" (a
// bound column): a type name, " Length=" and a number.
bool IsTypeLengthLine(std::string_view body, bool* has_id) {
  // A type name has at most 10 characters: look no further for its blank.
  size_t sp = body.substr(0, 11).find(' ');
  if (sp == std::string_view::npos || body.substr(sp, 8) != " Length=" || !IsTypeName(body.substr(0, sp)))
    return false;
  std::string_view rest = body.substr(sp + 8);
  size_t end = rest.find(' ');
  int64_t n;
  if (!ParseInt(rest.substr(0, end), &n)) return false;
  *has_id = end != std::string_view::npos && StartsWith(rest.substr(end), " ID=");
  return true;
}

bool IsDescribeLine(std::string_view body) {
  return (StartsWith(body, "name=") || StartsWith(body, ",objid=") || StartsWith(body, ",dsntype=") ||
          StartsWith(body, ",len=")) &&
         body.find(",type=") != std::string_view::npos;
}

// Where ": " ends a title at the start of body; titles are short, so a
// long line is not searched to its end.
size_t TitleColon(std::string_view body) { return body.substr(0, 48).find(": "); }

// A line that only the text after a driver call holds.
bool IsPostCallLine(std::string_view body) {
  int64_t n;
  bool has_id = false;
  return StartsWith(body, "*** ") || (!body.empty() && body[0] == '\t') || body.empty() ||
         ParseCaret(body, "Rows Affected", &n) || ParseCaret(body, "Columns", &n) ||
         body == "YES, unique key found" || body == "NO, unique key not found" || StartsWith(body, " SYNTAX=") ||
         IsDescribeLine(body) || EndsWith(body, " Bind Columns") || (IsTypeLengthLine(body, &has_id) && !has_id);
}

// The first line of a request that has a writer of its own.
bool LooksLikeRequestStart(std::string_view body) {
  if ((StartsWith(body, "CONNECT TO ") || StartsWith(body, "DIALOG CONNECT")) && EndsWith(body, ":")) return true;
  if (body == "DUMMY CONNECTION :" || body == "DUMMY CURSOR CONNECTION :") return true;
  if (StartsWith(body, " UNIQUE KEY CHECK:")) return true;
  size_t colon = TitleColon(body);
  return colon != std::string_view::npos && IsTitle(body.substr(0, colon));
}

// "TITLE:" of a title line, or empty.
std::string_view BareTitle(std::string_view body) {
  if (body.size() < 2 || body.back() != ':') return {};
  std::string_view t = body.substr(0, body.size() - 1);
  return IsTitle(t) ? t : std::string_view();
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

struct RequestAssembler::Pending {
  RequestRecord r;
  Conn* conn = nullptr;
  bool closed = false;        // the pre-call text has ended (tail, result or post-call line)
  bool tailed = false;        // a DBI name or timing was applied
  bool has_result = false;
  bool awaiting_text = false; // a statement title line: the next line holds the statement
  bool is_connect = false;
  bool done = false;          // its connection has begun another request
  bool incomplete = false;
  bool single_waits = false;  // its single figure waits for the session's timing mode
  bool expects_tail = false;  // another request of its prefix began before its timing came
  int64_t single_us = 0;
  Field field = Field::None;
  RequestKind title_kind = RequestKind::kOther;  // what its title says it is
  ConnectionInfo info;

  void SetKind(std::string_view title) {
    r.kind.assign(title);
    title_kind = ClassifyTitle(title, false);
  }
  bool IsFetch() const { return title_kind == RequestKind::kFetch; }

  // As new, keeping the texts' room: a log has millions of requests.
  void Reset() {
    r.file.clear();
    r.connection.clear();
    r.kind.clear();
    r.dbi.clear();
    r.text.clear();
    r.message.clear();
    r.session = 1;
    r.seq = r.line = r.offset = 0;
    r.driver_ms = OptionalMs();
    r.total_ms = OptionalMs();
    r.start_ms = 0.0;
    r.time_of_day_us = kNoTimeOfDay;
    r.tick_count = false;
    r.rc = r.db_error = 0;
    r.error = false;
    r.rows = r.columns = -1;
    r.statement = false;
    r.in_flight = false;
    conn = nullptr;
    closed = tailed = has_result = awaiting_text = is_connect = done = incomplete = single_waits = false;
    expects_tail = false;
    single_us = 0;
    field = Field::None;
    title_kind = RequestKind::kOther;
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
  bool drop_post = false;  // the lines after a timing that could not be placed are dropped too
  // The session writes only its slow requests ("/*SlowRequestMS=N*/"): its
  // cumulative time may rise by more than the requests shown.
  bool slow_only = false;
  // The shape of the tails the session's title lines show, once one has.
  bool form_known = false;
  TailForm form;
};

// The title and connect lines show the session's form of tails.
void RequestAssembler::LearnForm(Conn& c, const LineTail& tail) {
  c.form = TailForm::Of(tail);
  c.form_known = true;
}

// A statement's text may itself end like a timing or a DBI name
// ("... '(1.000 MS)'"). Only an ending of the form that the session's other
// lines show is its tail; the rest is text.
LineToken RequestAssembler::AsStatementLine(const LineToken& t, const Conn& c) {
  if (!c.form_known || t.tails == 0 || (t.tails == 1 && TailForm::Of(t.tail[0]) == c.form)) return t;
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
    : file_(std::move(file)), visitor_(visitor), stats_(stats) {}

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
  if (c.current) SetAside(c);
  Pending* p;
  if (!free_.empty()) {
    p = free_.back().release();
    free_.pop_back();
    p->Reset();
  } else {
    p = new Pending();
  }
  p->conn = &c;
  p->r.file = file_;
  p->r.connection = c.hex;
  p->r.session = c.session < 1 ? 1 : c.session;
  p->r.line = line;
  p->r.offset = t.offset;
  p->r.time_of_day_us = t.time_of_day_us;
  c.current = p;
  order_.push_back(p);
  if (order_.size() > kMaxWaiting) Drain(false);
  return p;
}

// The request's connection has moved on: nothing more can belong to it.
void RequestAssembler::Close(Conn& c, Pending* p) {
  if (p->done) return;
  p->done = true;
  // With DBI names or timing in the log, a request's line always ends with
  // them; one that never got them was cut off (a crash, NULs, the log's end).
  if (!p->closed && !p->r.in_flight && (c.shows_tails || p->expects_tail || file_tails_)) p->incomplete = true;
  if (c.current == p) c.current = nullptr;
  auto w = std::find(c.waiting.begin(), c.waiting.end(), p);
  if (w != c.waiting.end()) c.waiting.erase(w);
}

// The connection's current request gives way to the next: done, unless it
// still waits for its timing, which another process of the same block
// address may have delayed to a fresh line.
void RequestAssembler::SetAside(Conn& c) {
  Pending* p = c.current;
  c.current = nullptr;
  if (p->closed || p->done) {
    Close(c, p);
    return;
  }
  p->expects_tail = c.shows_tails;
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
  if (c.current && (!c.current->closed || Completes(*c.current, tail))) open.push_back(c.current);
  for (Pending* p : c.waiting) {
    if (!p->closed || Completes(*p, tail)) open.push_back(p);
  }
  if (open.size() <= 1) return open.empty() ? nullptr : open.front();
  if (tail.has_second) {
    int64_t before = tail.second_us - tail.first_us;
    const Conn::WriterEnd* writer = nullptr;
    for (const auto& w : c.writers) {
      if (w.us == before) writer = &w;
    }
    if (writer) {
      std::vector<Pending*> after;
      for (Pending* p : open) {
        if (p->r.line > writer->line) after.push_back(p);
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
  // The writer of the last timing is the likeliest: it is kept last.
  for (size_t i = c.writers.size(); i-- > 0;) {
    if (c.writers[i].us != before) continue;
    c.writers.erase(c.writers.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  c.writers.push_back({tail.second_us, line});
  if (c.writers.size() > kMaxWaitingForTiming) c.writers.erase(c.writers.begin());
}

void RequestAssembler::ApplyTail(Conn& c, Pending* p, const LineTail& tail) {
  if (!tail.dbi.empty()) p->r.dbi.assign(tail.dbi);
  if (tail.timed && !tail.has_second && !tail.tick) {
    ApplySingleFigure(c, p, tail.first_us);
  } else if (tail.timed) {
    p->r.driver_ms.Set(tail.first_us / 1000.0);
    p->r.tick_count = tail.tick;
    if (tail.has_second) {
      p->r.total_ms.Set(tail.second_us / 1000.0);
      p->r.start_ms = (tail.second_us - tail.first_us) / 1000.0;
      c.running_us = tail.second_us;
    } else {
      p->r.start_ms = c.running_us / 1000.0;
      c.running_us += tail.first_us;
    }
  }
  p->tailed = true;
  p->closed = true;
  p->awaiting_text = false;
  p->field = Field::None;
  c.shows_tails = true;
  file_tails_ = true;
}

void RequestAssembler::ApplySingleFigure(Conn& c, Pending* p, int64_t us) {
  p->single_us = us;
  if (c.single == SingleMode::Cumulative) {
    p->r.total_ms.Set(us / 1000.0);
    p->r.driver_ms.Set(std::max<int64_t>(0, us - c.running_us) / 1000.0);
    p->r.start_ms = c.running_us / 1000.0;
    c.running_us = std::max(c.running_us, us);
    return;
  }
  // As the request's time, until the session shows otherwise.
  if (c.single == SingleMode::Unknown && c.single_prev_us < 0) c.single_base_us = c.running_us;
  p->r.driver_ms.Set(us / 1000.0);
  p->r.start_ms = c.running_us / 1000.0;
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
    q->r.total_ms.Set(q->single_us / 1000.0);
    q->r.driver_ms.Set(std::max<int64_t>(0, q->single_us - base) / 1000.0);
    q->r.start_ms = base / 1000.0;
    base = std::max(base, q->single_us);
  }
  if (mode == SingleMode::Cumulative) c.running_us = base;
}

bool RequestAssembler::Completes(const Pending& p, const LineTail& tail) {
  return p.tailed && !p.r.driver_ms.shown && tail.dbi.empty() && tail.timed && !p.has_result;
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
    ++c.session;
    c.shows_tails = false;
    c.form_known = false;
    c.slow_only = slow_pending_;
    slow_pending_ = false;
    // A session's switches may differ from the last one's.
    if (c.single == SingleMode::Unknown) DecideSingle(c, SingleMode::Request);
    c.single = SingleMode::Unknown;
    c.single_prev_us = -1;
    c.single_rises = 0;
    SessionStart s{file_, c.hex, c.session, banner_date_, banner_line_};
    if (!visitor_.OnSession(s)) stopped_ = true;
  }
  if (c.session == 0) c.session = 1;
  std::string_view body = t.text;
  if (c.drop_post) {
    if (IsPostCallLine(body)) return;
    c.drop_post = false;
  }
  Pending* cur = c.current;

  // The result line, written after the call whatever else was written.
  if (StartsWith(body, "*** ")) {
    if (!cur || cur->has_result) cur = Start(c, line, t);
    Pending& p = *cur;
    std::string_view b = body.substr(4);
    int64_t rc = 0;
    size_t close = b.find(" ***");
    if (StartsWith(b, "DBI_FETCHEND")) rc = 1;
    else if (StartsWith(b, "DBI_FETCHTRUNC")) rc = 2;
    else if (StartsWith(b, "DBI_RESULTEND")) rc = 3;
    else if (StartsWith(b, "ERROR ") && close != std::string_view::npos) ParseInt(b.substr(6, close - 6), &rc);
    p.r.rc = static_cast<int32_t>(rc);
    p.r.error = rc != 1 && rc != 2 && rc != 3;
    std::string_view rest = close == std::string_view::npos ? std::string_view() : b.substr(close + 4);
    // The end codes end with a blank; an error without a database code
    // goes on with " : message" at once.
    if (!p.r.error && StartsWith(rest, " ")) rest.remove_prefix(1);
    if (StartsWith(rest, "(rc ")) {
      size_t e = rest.find(')');
      int64_t db = 0;
      if (e != std::string_view::npos && ParseInt(rest.substr(4, e - 4), &db)) {
        p.r.db_error = static_cast<int32_t>(db);
        rest = rest.substr(e + 1);
      }
    }
    p.field = Field::None;
    if (StartsWith(rest, " : ")) {
      p.r.message.assign(rest.substr(3));
      p.field = Field::Message;
    }
    // A fetch that reached the end delivered no row; one whose value was
    // cut to fit (DBI_FETCHTRUNC) delivered its row.
    if (p.IsFetch() && !p.r.error) p.r.rows = rc == 2 ? 1 : 0;
    p.has_result = true;
    p.closed = true;
    p.awaiting_text = false;
    // A tail here belongs to a later request without text of its own.
    if (t.tails) {
      p.tailed = true;
      ApplyTails(c, &p, t, line);
    }
    return;
  }

  if (cur && cur->awaiting_text) {
    cur->awaiting_text = false;
    // A bare "EXECUTE:" is also the whole line of a generic execute when the
    // log shows neither DBI names nor timing; the next request's title line
    // is then no statement.
    if (BareTitle(body).empty() || t.tails) {
      LineToken u = AsStatementLine(t, c);
      cur->r.text.assign(u.text);
      cur->r.statement = true;
      cur->field = Field::Text;
      ApplyTails(c, cur, u, line);
      return;
    }
  }

  // Only a tail: the fresh line on which a request's DBI name or timing
  // goes on when another writer had interrupted its line.
  if (t.tails && Trim(body).empty()) {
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
      bool continues = tail.has_second && c.writers.size() <= 1 &&
                       (c.slow_only ? before >= c.running_us : std::llabs(before - c.running_us) <= 1);
      if (!continues) {
        ++stats_.damage.mixed;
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

  // The most common line: a request's own title line ("COMMIT:").
  if (!body.empty() && body.back() == ':' && body[0] != '\t' && !(cur && !cur->closed && cur->is_connect)) {
    std::string_view title = BareTitle(body);
    if (!title.empty()) {
      Pending* p = Start(c, line, t);
      p->SetKind(title);
      p->awaiting_text = IsStatementTitle(title) && t.tails == 0;
      if (t.tails == 1) LearnForm(c, t.tail[0]);
      ApplyTails(c, p, t, line);
      return;
    }
  }

  bool has_id = false;
  bool type_length = IsTypeLengthLine(body, &has_id);

  // Lines that continue the request's pre-call text.
  if (cur && !cur->closed) {
    if (cur->is_connect) {
      static const std::string_view labels[] = {"USERID=", "DATABASE=", "LOGID=", "LOCK=",
                                                "SERVER=", "DATA=",     "DBPARM="};
      for (std::string_view l : labels) {
        if (!StartsWith(body, l)) continue;
        std::string value(body.substr(l.size()));
        if (l == "LOGID=" || (l == "USERID=" && cur->info.login.empty())) cur->info.login = value;
        if (l == "DATABASE=" || l == "DATA=") cur->info.database = value;
        if (l == "SERVER=") cur->info.server = value;
        if (l == "DBPARM=") {
          cur->info.dbparm = value;
          cur->field = Field::DbParm;
        } else {
          cur->field = Field::None;
        }
        if (t.tails == 1) LearnForm(c, t.tail[0]);
        ApplyTails(c, cur, t, line);
        return;
      }
    }
    if (type_length && has_id &&
        (cur->r.kind == "PREPARE WITH BIND VARIABLES" || cur->r.kind == "BIND VALUES")) {
      cur->field = Field::Row;
      ApplyTails(c, cur, t, line);
      return;
    }
  }

  // Lines written after the driver call.
  if (cur && !(type_length && has_id)) {
    int64_t n = 0;
    bool post = true;
    if (ParseCaret(body, "Rows Affected", &n)) {
      cur->r.rows = n;
    } else if (ParseCaret(body, "Columns", &n)) {
      cur->r.columns = n;
    } else if (body == "YES, unique key found" || body == "NO, unique key not found") {
    } else if (StartsWith(body, " SYNTAX=")) {
    } else if ((!body.empty() && body[0] == '\t') || (body.empty() && !t.tails && cur->IsFetch())) {
      if (cur->IsFetch() && !cur->r.error && (cur->r.rc == 0 || cur->r.rc == 2)) cur->r.rows = 1;
      cur->field = Field::Row;
    } else if (IsDescribeLine(body) || (type_length && !has_id) || EndsWith(body, " Bind Columns")) {
    } else {
      post = false;
    }
    if (post) {
      if (cur->field != Field::Row) cur->field = Field::None;
      cur->closed = true;
      cur->awaiting_text = false;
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
  if (cur && !(type_length && has_id) && BareTitle(body).empty() && !StartsWith(body, " NEW DBPARM=") &&
      !(t.tails && !t.tail[0].dbi.empty()) && !LooksLikeRequestStart(body)) {
    bool open_text = !cur->closed && (cur->field == Field::Text || cur->field == Field::DbParm);
    if (open_text) {
      cur->r.text.append(body);
      if (cur->field == Field::DbParm && cur->is_connect) cur->info.dbparm.append(body);
      ApplyTails(c, cur, t, line);
      return;
    }
    if (cur->field == Field::Row) {
      ApplyTails(c, cur, t, line);
      return;
    }
    if (cur->closed && cur->field == Field::Message) {
      cur->r.message.append(t.raw);
      return;
    }
  }

  // A new request.
  Pending* p = Start(c, line, t);
  std::string_view title = BareTitle(body);
  if (!title.empty()) {
    p->SetKind(title);
    p->awaiting_text = IsStatementTitle(title) && t.tails == 0;
  } else if (StartsWith(body, "CONNECT TO ") && EndsWith(body, ":")) {
    p->SetKind("CONNECT");
    p->r.text.assign(body.substr(11, body.size() - 12));
    p->is_connect = true;
    p->info.dbms = p->r.text;
  } else if (body == "DUMMY CONNECTION :" || body == "DUMMY CURSOR CONNECTION :") {
    p->SetKind("CONNECT");
    p->r.text.assign(body.substr(0, body.size() - 2));
    p->is_connect = true;
    p->info.dbms = p->r.text;
  } else if (StartsWith(body, "DIALOG CONNECT") && EndsWith(body, ":")) {
    p->SetKind("CONNECT");
    p->r.text.assign(body.substr(0, body.size() - 1));
    p->is_connect = true;
    p->info.dbms = StartsWith(body, "DIALOG CONNECT TO ") ? std::string(body.substr(18, body.size() - 19)) : "";
  } else if (StartsWith(body, " NEW DBPARM=")) {
    p->SetKind("DBPARM CHANGED");
    p->r.text.assign(body.substr(12));
    p->field = Field::DbParm;
  } else if (StartsWith(body, " UNIQUE KEY CHECK:")) {
    p->SetKind("UNIQUE KEY CHECK");
    p->r.text.assign(Trim(body.substr(18)));
  } else if (type_length && has_id) {
    p->SetKind("BIND VALUES");
    p->field = Field::Row;
  } else {
    size_t colon = TitleColon(body);
    std::string_view head = colon == std::string_view::npos ? std::string_view() : body.substr(0, colon);
    if (!head.empty() && IsTitle(head)) {
      p->SetKind(head);
      p->r.text.assign(Trim(body.substr(colon + 1)));
      p->field = head == "EXECUTE REMOTE PROCEDURE" ? Field::Rpc : Field::Text;
    } else {
      // No title: a debug message (its text is the whole line), or a
      // request that showed only its DBI name.
      p->r.text.assign(body);
      p->field = Field::Text;
    }
  }
  if (p->is_connect) c.running_us = 0;  // a new context: its cumulative time starts at 0
  ApplyTails(c, p, t, line);
}

void RequestAssembler::OnPlain(const LineToken& t, bool file_last) {
  Conn* c = last_owner_;
  if (c && c->drop_post) return;  // the rest of a text after a timing that could not be placed
  Pending* p = c ? c->current : nullptr;
  if (p && !p->done) {
    bool rpc_param = StartsWith(t.text, " TYPE ") || StartsWith(t.text, " ARRAY TYPE ");
    if (p->field == Field::Rpc && rpc_param) {
      ApplyTails(*c, p, t, p->r.line);
      return;
    }
    switch (p->field) {
      case Field::Text: {
        // A statement's own line breaks, as the application wrote them.
        if (prev_cr_) p->r.text.push_back('\r');
        p->r.text.push_back('\n');
        LineToken u = p->r.statement ? AsStatementLine(t, *c) : t;
        p->r.text.append(u.text);
        ApplyTails(*c, p, u, p->r.line);
        return;
      }
      case Field::DbParm:
        p->r.text.push_back('\n');
        p->r.text.append(t.text);
        if (p->is_connect) {
          p->info.dbparm.push_back('\n');
          p->info.dbparm.append(t.text);
        }
        ApplyTails(*c, p, t, p->r.line);
        return;
      case Field::Message:
        p->r.message.push_back('\n');
        p->r.message.append(t.raw);
        return;
      case Field::Row:
        // A value with a line break: nothing of it is kept, but a bind's
        // value is followed by the request's DBI name and timing.
        ApplyTails(*c, p, t, p->r.line);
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

bool RequestAssembler::Feed(const ChunkTokens& chunk, bool last) {
  stats_.damage.Add(chunk.damage);
  for (const LineToken& t : chunk.lines) {
    if (stopped_) return false;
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
          last_owner_->current->closed = true;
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
        break;
    }
    prev_cr_ = t.ends_cr;
  }
  line_base_ += chunk.line_count;
  stats_.lines = line_base_;
  Drain(false);
  return !stopped_;
}

void RequestAssembler::Drain(bool force_all) {
  while (!order_.empty() && !stopped_) {
    Pending* p = order_.front();
    bool full = force_all || order_.size() > kMaxWaiting;
    if (!p->done) {
      if (!full) break;
      Close(*p->conn, p);
    }
    if (p->single_waits) {
      if (!full) break;
      DecideSingle(*p->conn, SingleMode::Request);
    }
    order_.pop_front();
    Emit(p);
    free_.emplace_back(p);
  }
}

void RequestAssembler::Emit(Pending* p) {
  Conn& c = *p->conn;
  if (p->incomplete) {
    ++stats_.damage.incomplete;
    visitor_.OnIncomplete(p->r);
    return;
  }
  p->r.seq = ++c.seq;
  RestoreControlCharacters(p->r.message);
  // A fetch ends its rows with a result line; one without a result line and
  // without row lines delivered its row all the same (FetchBuffers=0
  // writes no row lines).
  if (p->IsFetch() && p->r.rows < 0 && !p->has_result && !p->r.in_flight) p->r.rows = 1;
  if (p->is_connect || !c.announced) {
    ConnectionInfo info = p->is_connect ? p->info : ConnectionInfo{};
    info.file = file_;
    info.connection = c.hex;
    info.session = p->r.session;
    c.announced = true;
    if (!visitor_.OnConnection(info)) {
      stopped_ = true;
      return;
    }
  }
  ++stats_.requests;
  if (!visitor_.OnRequest(p->r)) stopped_ = true;
}

bool RequestAssembler::Finish() {
  for (auto& [k, c] : conns_) {
    // The last request of a connection that the log ends before its result
    // never returned: it is in flight, not damage.
    Pending* last = c->current;
    for (Pending* w : c->waiting) {
      if (!last || w->r.line > last->r.line) last = w;
    }
    if (last && !last->closed && !last->done && (c->shows_tails || last->expects_tail || file_tails_)) {
      last->r.in_flight = true;
    }
    if (c->current) Close(*c, c->current);
    while (!c->waiting.empty()) Close(*c, c->waiting.front());
  }
  Drain(true);
  return !stopped_;
}

}  // namespace qxtrace
