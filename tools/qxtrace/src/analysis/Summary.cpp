// Builds the summary from streamed records, and its JSON form.
#include "analysis/Summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace qxtrace {

namespace {

int64_t Micros(const OptionalMs& v) { return v.shown ? v.us : 0; }

RequestRef RefOf(const RequestRecord& r) { return RequestRef{r.file, r.connection, r.line, r.seq, r.kind, r.text}; }

constexpr size_t kNoIndex = ~size_t(0);  // an index into none of the tables

nlohmann::json RefJson(const RequestRef& r) {
  return nlohmann::json{{"file", r.file}, {"connection", r.connection}, {"line", r.line},
                        {"seq", r.seq},   {"kind", r.kind},             {"text", r.text}};
}

nlohmann::json DamageJson(const DamageCounts& d) {
  return nlohmann::json{{"nul_runs", d.nul_runs},       {"invalid_text", d.invalid_text},
                        {"foreign_lines", d.foreign_lines}, {"cut_lines", d.cut_lines},
                        {"incomplete_requests", d.incomplete}, {"mixed_timing_lines", d.mixed},
                        {"unplaced_timing_lines", d.unplaced},
                        {"total", d.Total()}};
}

template <typename T>
nlohmann::json Limited(const std::vector<T>& v, size_t top, nlohmann::json (*f)(const T&)) {
  nlohmann::json a = nlohmann::json::array();
  for (size_t i = 0; i < v.size() && (top == 0 || i < top); ++i) a.push_back(f(v[i]));
  return a;
}

// Loops: per connection, the fingerprints of its last executions, and the
// loop it is in. A group of up to kMaxGroup statements that repeats counts
// once it has been seen twice in a row; it goes on while each execution is
// the one a group's length before it.
constexpr size_t kMaxGroup = 8;

struct LoopTracker {
  struct Exec {
    uint64_t hash = 0;
    size_t statement = 0;       // into the summary's statements
    int64_t us = 0;
    uint64_t line = 0;
  };
  Exec recent[2 * kMaxGroup];   // a ring: execution i at i % (2 * kMaxGroup)
  uint64_t seen = 0;            // executions so far
  uint64_t matches[kMaxGroup + 1] = {};  // in a row: execution i equals execution i - p
  size_t period = 0;            // of the loop it is in, 0 for none
  uint64_t start = 0;           // the loop's first execution
  // The loop's group and first line, taken when it is found: the ring
  // holds only the last executions, and a loop may run on for thousands.
  size_t group[kMaxGroup] = {};  // statements of its first run, in order
  uint64_t start_line = 0;
  uint64_t last_end = 0;        // one past the last execution of the loop before
  int64_t us = 0;
  const Exec& At(uint64_t i) const { return recent[i % (2 * kMaxGroup)]; }
};

}  // namespace

bool Summary::Timed(const std::string& file, const std::string& connection) const {
  for (const auto& c : connections) {
    if (c.connection == connection && c.file == file) return c.timed;
  }
  return false;
}

struct SummaryBuilder::State {
  Filters filters;
  // Whether any filter, and any --connection, was given: most runs have
  // none, and then no request asks them.
  bool filtered = false;
  bool by_connection = false;
  SummaryOptions options;
  Summary s;

  struct Execution {
    uint64_t id = 0;           // the annotation's execution number, 0 for none
    // Its statement in s.statements when the summary had it as the execution
    // began; else kNoIndex, and its fingerprint is kept here.
    size_t statement = 0;
    std::string fingerprint;
    uint64_t fingerprint_hash = 0;
    std::string text;
    RequestRef first;          // its text empty when first_own: the text is `text`
    bool first_own = false;
    uint64_t first_tag = 0;    // the names tag of first's file and connection
    int64_t us = 0;
    bool timed = false;
    int64_t rows = 0;
    uint64_t fetched = 0;
    int64_t fetch_us = 0;
    bool error = false;
  };
  struct ConnState {
    size_t index = 0;  // into s.connections
    Execution exec;
    LoopTracker loop;
    int64_t driver_us = 0;  // the connection's driver_ms in whole microseconds
    // The kind (into s.kinds) of its last request that the filters keep:
    // its last_request's kind, which is set from it once, at the end.
    size_t last_kind = kNoIndex;
  };
  std::unordered_map<std::string, ConnState> conns;  // file + '\n' + connection
  std::unordered_map<std::string, size_t> kinds, statements, errors, repeats, fetch_loops;
  // Statements by the hash of their fingerprint that the annotation made:
  // the text need not be hashed again. A second fingerprint with the same
  // hash goes to `statements`.
  std::unordered_map<uint64_t, size_t> statements_by_hash;
  std::array<size_t, 32> kind_hints = [] {
    std::array<size_t, 32> h;
    h.fill(kNoIndex);
    return h;
  }();
  int64_t driver_us = 0;  // s.driver_ms in whole microseconds
  // Which connections already count towards a pattern.
  std::unordered_set<std::string> pattern_connections;
  // The last connection looked up, and a key buffer that keeps its room:
  // lookups happen for every request.
  ConnState* last = nullptr;
  std::string last_file, last_connection, key;
  uint64_t last_tag = 0;  // the names tag of the request that found `last`, 0 for none

  // The connection of a request: by the names tag where it has one.
  ConnState& ConnOf(const RequestRecord& r) {
    if (last && r.names_tag && r.names_tag == last_tag) return *last;
    ConnState& cs = Conn(r.file, r.connection);
    last_tag = r.names_tag;
    return cs;
  }

  ConnState& Conn(const std::string& file, const std::string& connection) {
    last_tag = 0;
    if (last && connection == last_connection && file == last_file) return *last;
    key.assign(file).append(1, '\n').append(connection);
    auto it = conns.find(key);
    last_file = file;
    last_connection = connection;
    if (it != conns.end()) return *(last = &it->second);
    ConnState cs;
    cs.index = s.connections.size();
    ConnectionSummary c;
    c.file = file;
    c.connection = connection;
    s.connections.push_back(c);
    return *(last = &conns.emplace(key, cs).first->second);
  }

  // Counts a connection once towards the pattern of `key`.
  bool NewConnectionOf(const std::string& key, const std::string& file, const std::string& connection) {
    return pattern_connections.insert(key + '\n' + file + '\n' + connection).second;
  }

  // The fingerprint of the k-th statement of the loop's group.
  const std::string& FingerprintAt(const LoopTracker& t, size_t k) const {
    return s.statements[t.group[k]].fingerprint;
  }

  void EndLoop(LoopTracker& t, const std::string& file, const std::string& connection) {
    if (t.period == 0) return;
    const size_t p = t.period;
    const uint64_t runs = (t.seen - t.start) / p;
    t.last_end = t.seen;
    t.period = 0;
    if (runs < options.repeat_min) return;
    // The group as it first ran; the same loop entered at another of its
    // statements is the same loop, so the group is taken from its smallest
    // rotation.
    size_t best = 0;
    for (size_t r = 1; r < p; ++r) {
      for (size_t i = 0; i < p; ++i) {
        const std::string& a = FingerprintAt(t, (r + i) % p);
        const std::string& b = FingerprintAt(t, (best + i) % p);
        if (a != b) {
          if (a < b) best = r;
          break;
        }
      }
    }
    std::vector<std::string> group;
    std::string joined;
    for (size_t i = 0; i < p; ++i) {
      group.push_back(FingerprintAt(t, (best + i) % p));
      if (i) joined += "; ";
      joined += group.back();
    }
    auto it = repeats.find(joined);
    if (it == repeats.end()) {
      it = repeats.emplace(joined, s.repeats.size()).first;
      RepeatPattern rp;
      rp.fingerprint = joined;
      rp.statements = std::move(group);
      s.repeats.push_back(std::move(rp));
    }
    RepeatPattern& rp = s.repeats[it->second];
    ++rp.loops;
    rp.all_ms = (std::llround(rp.all_ms * 1000.0) + t.us) / 1000.0;
    if (NewConnectionOf("r\n" + joined, file, connection)) ++rp.connections;
    if (rp.runs < runs) {
      rp.runs = runs;
      rp.total_ms = t.us / 1000.0;
      rp.first_line = t.start_line;
      rp.file = file;
      rp.connection = connection;
    }
  }

  // The next execution of the connection, for the loops.
  void Loop(LoopTracker& t, size_t statement, const Execution& e) {
    const uint64_t i = t.seen;
    LoopTracker::Exec& x = t.recent[i % (2 * kMaxGroup)];
    x = LoopTracker::Exec{e.fingerprint_hash, statement, e.us, e.first.line};
    for (size_t p = 1; p <= kMaxGroup; ++p) {
      t.matches[p] = i >= p && t.At(i - p).hash == e.fingerprint_hash ? t.matches[p] + 1 : 0;
    }
    if (t.period) {
      if (t.matches[t.period]) {
        t.us += e.us;
        ++t.seen;
        return;
      }
      EndLoop(t, e.first.file, e.first.connection);
    }
    ++t.seen;
    // A group seen twice in a row, none of it in the loop before.
    for (size_t p = 1; p <= kMaxGroup; ++p) {
      if (t.matches[p] < p || i + 1 < 2 * p || i + 1 - 2 * p < t.last_end) continue;
      t.period = p;
      t.start = i + 1 - 2 * p;
      for (size_t k = 0; k < p; ++k) t.group[k] = t.At(t.start + k).statement;
      t.start_line = t.At(t.start).line;
      t.us = 0;
      for (uint64_t j = t.start; j <= i; ++j) t.us += t.At(j).us;
      break;
    }
  }

  // The index in s.kinds of a request's title and DBI name, new ones added.
  // Requests cycle through a handful of kinds: a hint by the title's class
  // and the names' lengths finds most without hashing the names.
  size_t KindOf(const RequestRecord& r) {
    size_t& hint = kind_hints[(static_cast<size_t>(r.title_kind) * 7 + r.kind.size() + r.dbi.size() * 3) %
                              kind_hints.size()];
    if (hint < s.kinds.size() && s.kinds[hint].kind == r.kind && s.kinds[hint].dbi == r.dbi) return hint;
    key.assign(r.kind).append(1, '\n').append(r.dbi);
    auto k = kinds.find(key);
    if (k == kinds.end()) {
      k = kinds.emplace(key, s.kinds.size()).first;
      KindSummary ks;
      ks.kind = r.kind;
      ks.dbi = r.dbi;
      s.kinds.push_back(std::move(ks));
    }
    hint = k->second;
    return hint;
  }

  // The index in s.statements of a fingerprint, kNoIndex for a new one.
  size_t FindStatement(const std::string& fingerprint, uint64_t hash) const {
    auto h = statements_by_hash.find(hash);
    if (h == statements_by_hash.end()) return kNoIndex;  // every fingerprint's hash is there
    if (s.statements[h->second].fingerprint == fingerprint) return h->second;
    auto it = statements.find(fingerprint);
    return it != statements.end() ? it->second : kNoIndex;
  }

  // The index in s.statements of a fingerprint, new ones added.
  size_t StatementOf(const std::string& fingerprint, uint64_t hash) {
    const size_t found = FindStatement(fingerprint, hash);
    if (found != kNoIndex) return found;
    const size_t index = s.statements.size();
    statements.emplace(fingerprint, index);
    statements_by_hash.emplace(hash, index);  // kept for the first fingerprint of a hash
    StatementSummary st;
    st.fingerprint = fingerprint;
    s.statements.push_back(std::move(st));
    return index;
  }

  static void SetSlowest(StatementSummary& st, const Execution& e) {
    st.example = e.text;
    st.slowest = e.first;
    if (e.first_own) st.slowest.text = e.text;
  }

  void FinishExecution(ConnState& cs) {
    Execution& e = cs.exec;
    if (e.id == 0) return;
    e.id = 0;
    if (filtered && !filters.KeepsExecution(e.first.connection, e.first.kind, e.error, e.timed, e.us / 1000.0)) return;
    const size_t index = e.statement != kNoIndex ? e.statement : StatementOf(e.fingerprint, e.fingerprint_hash);
    StatementSummary& st = s.statements[index];
    ++st.count;
    if (e.error) ++st.errors;
    st.rows += e.rows + static_cast<int64_t>(e.fetched);
    if (e.timed) {
      double ms = e.us / 1000.0;
      bool slowest = st.time.Count() == 0 || ms > st.time.Max();
      st.time.AddMicros(e.us);
      if (slowest) SetSlowest(st, e);
    }
    if (st.example.empty()) SetSlowest(st, e);
    Loop(cs.loop, index, e);
    if (e.fetched >= options.fetch_loop_min) {
      const std::string& fingerprint = st.fingerprint;
      auto f = fetch_loops.find(fingerprint);
      if (f == fetch_loops.end()) {
        fetch_loops[fingerprint] = s.fetch_loops.size();
        s.fetch_loops.push_back(FetchLoopPattern{e.first.file, e.first.connection, fingerprint, 0, e.fetched,
                                                 e.fetch_us / 1000.0, e.first.line, 0});
      }
      FetchLoopPattern& p = s.fetch_loops[fetch_loops[fingerprint]];
      ++p.executions;
      if (NewConnectionOf("f\n" + fingerprint, e.first.file, e.first.connection)) ++p.connections;
      if (e.fetched > p.fetches) {
        p.fetches = e.fetched;
        p.fetch_ms = e.fetch_us / 1000.0;
        p.first_line = e.first.line;
        p.file = e.first.file;
        p.connection = e.first.connection;
      }
    }
  }

  void Request(const AnnotatedRequest& a) {
    const RequestRecord& r = a.record;
    if (by_connection && !filters.MatchesConnection(r.connection)) return;
    ConnState& cs = ConnOf(r);
    bool timed = r.driver_ms.shown;
    int64_t us = Micros(r.driver_ms);

    // Statements: the executions as the annotation cut them, and the loops
    // over them. A new session (another run of the program, or tracing
    // switched on again) ends the loop it was in, and no loop begins before
    // it: the executions of two runs are not in a row.
    if (a.execution != cs.exec.id) FinishExecution(cs);
    if (a.new_session) {
      EndLoop(cs.loop, r.file, r.connection);
      cs.loop.last_end = cs.loop.seen;
    }
    if (a.execution != 0) {
      Execution& e = cs.exec;
      if (e.id == 0) {
        // Field by field: the strings keep their room from execution to execution.
        e.id = a.execution;
        // A statement the summary has needs no copy of its fingerprint.
        e.statement = FindStatement(a.statement.fingerprint, a.statement.fingerprint_hash);
        if (e.statement == kNoIndex) e.fingerprint = a.statement.fingerprint;
        e.fingerprint_hash = a.statement.fingerprint_hash;
        e.text = a.statement.text;
        if (!r.names_tag || r.names_tag != e.first_tag) {
          e.first.file = r.file;
          e.first.connection = r.connection;
          e.first_tag = r.names_tag;
        }
        e.first.line = r.line;
        e.first.seq = r.seq;
        e.first.kind = r.kind;
        // The request that carried the statement's text has it as its own.
        e.first_own = a.own_statement;
        if (e.first_own) {
          e.first.text.clear();
        } else {
          e.first.text = r.text;
        }
        e.us = 0;
        e.timed = false;
        e.rows = 0;
        e.fetched = 0;
        e.fetch_us = 0;
        e.error = false;
      }
      e.us += us;
      e.timed = e.timed || timed;
      e.error = e.error || r.error;
      if (a.kind == RequestKind::kAffectedRows && r.rows > 0) e.rows += r.rows;
      if (a.kind == RequestKind::kFetch && r.rows == 1) {
        ++e.fetched;
        e.fetch_us += us;
      }
    }

    if (!a.kept) return;
    // Connections: the requests that the filters keep.
    ConnectionSummary& c = s.connections[cs.index];
    ++c.requests;
    if (r.error) ++c.errors;
    if (timed) {
      c.timed = true;
      cs.driver_us += us;  // driver_ms is worked out from it once, at the end
    }
    if (r.total_ms.shown) c.last_total_ms = r.total_ms.ms;
    c.sessions = std::max(c.sessions, r.session);
    if (c.first_request.line == 0) {
      c.first_request = RefOf(r);
      c.last_request = c.first_request;
    }
    // The last request changes with every request: only its place, not its
    // text, is kept up to date here, and its kind by its index.
    c.last_request.line = r.line;
    c.last_request.seq = r.seq;
    c.last_request.text.clear();
    const size_t kind = KindOf(r);
    cs.last_kind = kind;
    if (r.in_flight) c.in_flight.push_back(RefOf(r));

    ++s.requests;
    if (r.error) ++s.errors;
    if (timed) {
      ++s.timed_requests;
      driver_us += us;
    }
    KindSummary& ks = s.kinds[kind];
    ++ks.count;
    if (r.error) ++ks.errors;
    if (timed) ks.time.AddMicros(us);

    if (r.error) {
      std::string ekey = std::to_string(r.rc) + '\n' + std::to_string(r.db_error) + '\n' + r.message;
      auto e = errors.find(ekey);
      if (e == errors.end()) {
        e = errors.emplace(ekey, s.errors_by_code.size()).first;
        ErrorSummary es;
        es.rc = r.rc;
        es.db_error = r.db_error;
        es.message = r.message;
        es.first = RefOf(r);
        es.first_statement = a.statement.text;
        s.errors_by_code.push_back(std::move(es));
      }
      ++s.errors_by_code[e->second].count;
    }
  }

  void EndAll() {
    for (auto& [key, cs] : conns) {
      FinishExecution(cs);
      const ConnectionSummary& c = s.connections[cs.index];
      EndLoop(cs.loop, c.file, c.connection);
    }
  }
};

SummaryBuilder::SummaryBuilder(Filters filters, SummaryOptions options) : state_(new State) {
  state_->filters = std::move(filters);
  state_->filtered = state_->filters.Any();
  state_->by_connection = !state_->filters.connections.empty();
  state_->options = options;
}

SummaryBuilder::~SummaryBuilder() { delete state_; }

bool SummaryBuilder::OnConnection(const ConnectionInfo& info) {
  if (!state_->filters.MatchesConnection(info.connection)) return true;
  auto& cs = state_->Conn(info.file, info.connection);
  ConnectionSummary& c = state_->s.connections[cs.index];
  if (!info.dbms.empty()) c.dbms = info.dbms;
  if (!info.login.empty()) c.login = info.login;
  c.sessions = std::max(c.sessions, info.session);
  return true;
}

bool SummaryBuilder::OnSession(const SessionStart& s) {
  if (!state_->filters.MatchesConnection(s.connection)) return true;
  auto& cs = state_->Conn(s.file, s.connection);
  ConnectionSummary& c = state_->s.connections[cs.index];
  if (c.first_banner.empty()) c.first_banner = s.date_time;
  c.last_banner = s.date_time;
  c.sessions = std::max(c.sessions, s.session);
  return true;
}

bool SummaryBuilder::OnRequest(const AnnotatedRequest& a) {
  state_->Request(a);
  return true;
}

bool SummaryBuilder::OnFileEnd(const FileStats& stats) {
  state_->EndAll();
  state_->s.files.push_back(stats);
  state_->s.damage.Add(stats.damage);
  return true;
}

Summary SummaryBuilder::Finish() {
  state_->EndAll();
  // The driver times in milliseconds from their sums in whole microseconds:
  // a division per request would cost more than the summing.
  state_->s.driver_ms = static_cast<double>(state_->driver_us) / 1000.0;
  for (const auto& [key, cs] : state_->conns) {
    ConnectionSummary& c = state_->s.connections[cs.index];
    c.driver_ms = static_cast<double>(cs.driver_us) / 1000.0;
    if (cs.last_kind != kNoIndex) c.last_request.kind = state_->s.kinds[cs.last_kind].kind;
  }
  Summary s = std::move(state_->s);
  // With filters, a connection none of whose requests they keep is left out.
  if (state_->filters.Any()) {
    s.connections.erase(std::remove_if(s.connections.begin(), s.connections.end(),
                                       [](const ConnectionSummary& c) { return c.requests == 0; }),
                        s.connections.end());
  }
  auto by_time = [](const auto& a, const auto& b) {
    if (a.time.Total() != b.time.Total()) return a.time.Total() > b.time.Total();
    return a.count > b.count;
  };
  std::stable_sort(s.kinds.begin(), s.kinds.end(), by_time);
  std::stable_sort(s.statements.begin(), s.statements.end(), by_time);
  std::stable_sort(s.errors_by_code.begin(), s.errors_by_code.end(),
                   [](const ErrorSummary& a, const ErrorSummary& b) { return a.count > b.count; });
  std::stable_sort(s.repeats.begin(), s.repeats.end(),
                   [](const RepeatPattern& a, const RepeatPattern& b) { return a.runs > b.runs; });
  std::stable_sort(s.fetch_loops.begin(), s.fetch_loops.end(),
                   [](const FetchLoopPattern& a, const FetchLoopPattern& b) { return a.fetches > b.fetches; });
  state_->s = Summary();
  state_->conns.clear();
  state_->last = nullptr;
  // The indices into the summary's tables go with them.
  state_->kinds.clear();
  state_->statements.clear();
  state_->statements_by_hash.clear();
  state_->errors.clear();
  state_->repeats.clear();
  state_->fetch_loops.clear();
  state_->driver_us = 0;
  return s;
}

nlohmann::json SummaryToJson(const Summary& s, size_t top) {
  nlohmann::json j;
  j["files"] = nlohmann::json::array();
  for (const FileStats& f : s.files) {
    j["files"].push_back({{"file", f.file},   {"encoding", f.encoding}, {"bytes", f.bytes},
                          {"lines", f.lines}, {"requests", f.requests}, {"damage", DamageJson(f.damage)}});
    if (!f.parts.empty()) j["files"].back()["parts"] = f.parts;
  }
  j["damage"] = DamageJson(s.damage);
  j["totals"] = {{"requests", s.requests},
                 {"errors", s.errors},
                 {"timed_requests", s.timed_requests},
                 {"driver_ms", s.driver_ms}};
  j["connections"] = nlohmann::json::array();
  for (const ConnectionSummary& c : s.connections) {
    nlohmann::json in_flight = nlohmann::json::array();
    for (const RequestRef& r : c.in_flight) in_flight.push_back(RefJson(r));
    j["connections"].push_back({{"file", c.file},
                                {"connection", c.connection},
                                {"dbms", c.dbms},
                                {"login", c.login},
                                {"sessions", c.sessions},
                                {"requests", c.requests},
                                {"errors", c.errors},
                                {"timed", c.timed},
                                {"driver_ms", c.driver_ms},
                                {"last_total_ms", c.last_total_ms},
                                {"first_banner", c.first_banner},
                                {"last_banner", c.last_banner},
                                {"first_request", RefJson(c.first_request)},
                                {"last_request", RefJson(c.last_request)},
                                {"in_flight", in_flight}});
  }
  j["kinds"] = Limited<KindSummary>(s.kinds, top, [](const KindSummary& k) {
    nlohmann::json o = k.time.ToJson();
    o["kind"] = k.kind;
    o["dbi"] = k.dbi;
    o["count"] = k.count;
    o["timed"] = k.time.Count();
    o["errors"] = k.errors;
    return o;
  });
  j["statements"] = Limited<StatementSummary>(s.statements, top, [](const StatementSummary& st) {
    nlohmann::json o = st.time.ToJson();
    o["fingerprint"] = st.fingerprint;
    o["example"] = st.example;
    o["count"] = st.count;
    o["timed"] = st.time.Count();
    o["errors"] = st.errors;
    o["rows"] = st.rows;
    o["slowest"] = RefJson(st.slowest);
    return o;
  });
  j["errors"] = Limited<ErrorSummary>(s.errors_by_code, top, [](const ErrorSummary& e) {
    return nlohmann::json{{"rc", e.rc},       {"db_error", e.db_error},       {"message", e.message},
                          {"count", e.count}, {"first", RefJson(e.first)}, {"first_statement", e.first_statement}};
  });
  j["patterns"]["repeats"] = Limited<RepeatPattern>(s.repeats, top, [](const RepeatPattern& p) {
    return nlohmann::json{{"file", p.file},         {"connection", p.connection}, {"fingerprint", p.fingerprint},
                          {"runs", p.runs},         {"total_ms", p.total_ms},     {"first_line", p.first_line},
                          {"loops", p.loops},       {"connections", p.connections}, {"statements", p.statements},
                          {"all_ms", p.all_ms}};
  });
  j["patterns"]["fetch_loops"] = Limited<FetchLoopPattern>(s.fetch_loops, top, [](const FetchLoopPattern& p) {
    return nlohmann::json{{"file", p.file},         {"connection", p.connection}, {"fingerprint", p.fingerprint},
                          {"executions", p.executions}, {"fetches", p.fetches},   {"fetch_ms", p.fetch_ms},
                          {"first_line", p.first_line}, {"connections", p.connections}};
  });
  return j;
}

}  // namespace qxtrace
