// Builds the summary from streamed records, and its JSON form.
#include "analysis/Summary.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "analysis/Fingerprint.h"

namespace qxtrace {

bool IsFollowUp(const RequestRecord& r) {
  const std::string& k = r.kind;
  if (k.empty()) return false;
  switch (k[0]) {
    case 'D': return k == "DESCRIBE" || k == "DESCRIBE SELECT";
    case 'G': return k == "GET NUMBER OF COLUMNS SELECTED" || k == "GET AFFECTED ROWS";
    case 'B': return k == "BIND VALUES" || k.compare(0, 25, "BIND SELECT OUTPUT BUFFER") == 0;
    case 'E': return k == "EXECUTE";
    case 'F': return k.compare(0, 6, "FETCH ") == 0;
    case 'N': return k == "NEXT RESULT SET";
    default: return false;
  }
}

namespace {

int64_t Micros(const OptionalMs& v) { return v.shown ? std::llround(v.ms * 1000.0) : 0; }

RequestRef RefOf(const RequestRecord& r) { return RequestRef{r.file, r.connection, r.line, r.seq, r.kind, r.text}; }

nlohmann::json RefJson(const RequestRef& r) {
  return nlohmann::json{{"file", r.file}, {"connection", r.connection}, {"line", r.line},
                        {"seq", r.seq},   {"kind", r.kind},             {"text", r.text}};
}

nlohmann::json DamageJson(const DamageCounts& d) {
  return nlohmann::json{{"nul_runs", d.nul_runs},       {"invalid_text", d.invalid_text},
                        {"foreign_lines", d.foreign_lines}, {"cut_lines", d.cut_lines},
                        {"incomplete_requests", d.incomplete}, {"mixed_timing_lines", d.mixed},
                        {"total", d.Total()}};
}

template <typename T>
nlohmann::json Limited(const std::vector<T>& v, size_t top, nlohmann::json (*f)(const T&)) {
  nlohmann::json a = nlohmann::json::array();
  for (size_t i = 0; i < v.size() && (top == 0 || i < top); ++i) a.push_back(f(v[i]));
  return a;
}

}  // namespace

struct SummaryBuilder::State {
  Filters filters;
  SummaryOptions options;
  Summary s;

  struct Execution {
    bool active = false;
    std::string fingerprint;
    std::string text;
    std::string kind;
    RequestRef first;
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
    std::string run_fp;
    uint64_t run = 0;
    int64_t run_us = 0;
    uint64_t run_line = 0;
  };
  std::unordered_map<std::string, ConnState> conns;  // file + '\n' + connection
  std::unordered_map<std::string, size_t> kinds, statements, errors, repeats, fetch_loops;
  // The last connection looked up, and a key buffer that keeps its room:
  // lookups happen for every request.
  ConnState* last = nullptr;
  std::string last_file, last_connection, key;

  // Applications run the same texts again and again: a bounded cache of
  // their fingerprints spares most of the work.
  std::unordered_map<std::string, std::string> fingerprints;
  const std::string& CachedFingerprint(const std::string& text) {
    auto it = fingerprints.find(text);
    if (it != fingerprints.end()) return it->second;
    if (fingerprints.size() >= 4096) fingerprints.clear();
    return fingerprints.emplace(text, Fingerprint(text)).first->second;
  }

  ConnState& Conn(const std::string& file, const std::string& connection) {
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

  void CloseRun(ConnState& cs, const std::string& file, const std::string& connection) {
    if (cs.run >= options.repeat_min && !cs.run_fp.empty()) {
      std::string key = file + '\n' + connection + '\n' + cs.run_fp;
      auto it = repeats.find(key);
      if (it == repeats.end()) {
        it = repeats.emplace(key, s.repeats.size()).first;
        s.repeats.push_back(RepeatPattern{file, connection, cs.run_fp, 0, 0.0, 0, 0});
      }
      RepeatPattern& p = s.repeats[it->second];
      ++p.loops;
      if (p.runs < cs.run) {
        p.runs = cs.run;
        p.total_ms = cs.run_us / 1000.0;
        p.first_line = cs.run_line;
      }
    }
    cs.run = 0;
    cs.run_us = 0;
    cs.run_fp.clear();
  }

  bool ExecutionPasses(const Execution& e) const {
    if (filters.errors_only && !e.error) return false;
    if (filters.min_ms >= 0 && !(e.timed && e.us / 1000.0 >= filters.min_ms)) return false;
    if (!filters.kinds.empty()) {
      RequestRecord probe;
      probe.kind = e.kind;
      probe.connection = e.first.connection;
      Filters k;
      k.kinds = filters.kinds;
      if (!k.Matches(probe)) return false;
    }
    return true;
  }

  void FinishExecution(ConnState& cs) {
    Execution& e = cs.exec;
    if (!e.active) return;
    e.active = false;
    if (!ExecutionPasses(e)) return;
    auto it = statements.find(e.fingerprint);
    if (it == statements.end()) {
      it = statements.emplace(e.fingerprint, s.statements.size()).first;
      StatementSummary st;
      st.fingerprint = e.fingerprint;
      s.statements.push_back(std::move(st));
    }
    StatementSummary& st = s.statements[it->second];
    ++st.count;
    if (e.error) ++st.errors;
    st.rows += e.rows + static_cast<int64_t>(e.fetched);
    if (e.timed) {
      double ms = e.us / 1000.0;
      bool slowest = st.time.Count() == 0 || ms > st.time.Max();
      st.time.Add(ms);
      if (slowest) {
        st.example = e.text;
        st.slowest = e.first;
      }
    }
    if (st.example.empty()) {
      st.example = e.text;
      st.slowest = e.first;
    }
    // Patterns.
    if (cs.run_fp != e.fingerprint) {
      CloseRun(cs, e.first.file, e.first.connection);
      cs.run_fp = e.fingerprint;
      cs.run_line = e.first.line;
    }
    ++cs.run;
    cs.run_us += e.us;
    if (e.fetched >= options.fetch_loop_min) {
      std::string key = e.first.file + '\n' + e.first.connection + '\n' + e.fingerprint;
      auto f = fetch_loops.find(key);
      if (f == fetch_loops.end()) {
        fetch_loops[key] = s.fetch_loops.size();
        s.fetch_loops.push_back(FetchLoopPattern{e.first.file, e.first.connection, e.fingerprint, 1, e.fetched,
                                                 e.fetch_us / 1000.0, e.first.line});
      } else {
        FetchLoopPattern& p = s.fetch_loops[f->second];
        ++p.executions;
        if (e.fetched > p.fetches) {
          p.fetches = e.fetched;
          p.fetch_ms = e.fetch_us / 1000.0;
          p.first_line = e.first.line;
        }
      }
    }
  }

  void Request(const RequestRecord& r) {
    if (!filters.MatchesConnection(r.connection)) return;
    ConnState& cs = Conn(r.file, r.connection);
    ConnectionSummary& c = s.connections[cs.index];
    bool timed = r.driver_ms.shown;
    int64_t us = Micros(r.driver_ms);

    // Connections: every request of the connection.
    ++c.requests;
    if (r.error) ++c.errors;
    if (timed) {
      c.timed = true;
      c.driver_ms = (std::llround(c.driver_ms * 1000.0) + us) / 1000.0;
    }
    if (r.total_ms.shown) c.last_total_ms = r.total_ms.ms;
    c.sessions = std::max(c.sessions, r.session);
    if (c.first_request.line == 0) {
      c.first_request = RefOf(r);
      c.last_request = c.first_request;
    }
    // The last request changes with every request: only its place and kind,
    // not its text, are kept up to date here.
    c.last_request.line = r.line;
    c.last_request.seq = r.seq;
    if (c.last_request.kind != r.kind) c.last_request.kind = r.kind;
    c.last_request.text.clear();

    // Statements: executions, and the patterns over them. A statement
    // request without text starts none: an "EXECUTE:" whose timing another
    // process pushed onto a fresh line reads as an execute of an empty text,
    // and is the execute of the statement prepared before it.
    if (r.statement && !r.text.empty()) {
      FinishExecution(cs);
      Execution& e = cs.exec;
      e = Execution();
      e.active = true;
      e.fingerprint = CachedFingerprint(r.text);
      e.text = r.text;
      e.kind = r.kind;
      e.first = RefOf(r);
      e.us = us;
      e.timed = timed;
      e.error = r.error;
    } else if (cs.exec.active && IsFollowUp(r)) {
      Execution& e = cs.exec;
      e.us += us;
      e.timed = e.timed || timed;
      e.error = e.error || r.error;
      if (r.kind == "GET AFFECTED ROWS" && r.rows > 0) e.rows += r.rows;
      if (r.kind.rfind("FETCH ", 0) == 0 && r.rows == 1) {
        ++e.fetched;
        e.fetch_us += us;
      }
    } else {
      // A commit or rollback between two runs of a statement leaves the
      // run going: a loop that commits each time is still a loop.
      FinishExecution(cs);
    }

    if (!filters.Matches(r)) return;
    ++s.requests;
    if (r.error) ++s.errors;
    if (timed) {
      ++s.timed_requests;
      s.driver_ms = (std::llround(s.driver_ms * 1000.0) + us) / 1000.0;
    }
    key.assign(r.kind).append(1, '\n').append(r.dbi);
    auto k = kinds.find(key);
    if (k == kinds.end()) {
      k = kinds.emplace(key, s.kinds.size()).first;
      KindSummary ks;
      ks.kind = r.kind;
      ks.dbi = r.dbi;
      s.kinds.push_back(std::move(ks));
    }
    KindSummary& ks = s.kinds[k->second];
    ++ks.count;
    if (r.error) ++ks.errors;
    if (timed) ks.time.Add(r.driver_ms.ms);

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
        es.first_statement = cs.exec.active && (r.statement || IsFollowUp(r)) ? cs.exec.text : r.text;
        s.errors_by_code.push_back(std::move(es));
      }
      ++s.errors_by_code[e->second].count;
    }
  }

  void EndAll() {
    for (auto& [key, cs] : conns) {
      FinishExecution(cs);
      const ConnectionSummary& c = s.connections[cs.index];
      CloseRun(cs, c.file, c.connection);
    }
  }
};

SummaryBuilder::SummaryBuilder(Filters filters, SummaryOptions options) : state_(new State) {
  state_->filters = std::move(filters);
  state_->options = options;
}

SummaryBuilder::~SummaryBuilder() { delete state_; }

void SummaryBuilder::OnFileStart(const std::string&) {}

void SummaryBuilder::OnConnection(const ConnectionInfo& info) {
  if (!state_->filters.MatchesConnection(info.connection)) return;
  auto& cs = state_->Conn(info.file, info.connection);
  ConnectionSummary& c = state_->s.connections[cs.index];
  if (!info.dbms.empty()) c.dbms = info.dbms;
  if (!info.login.empty()) c.login = info.login;
  c.sessions = std::max(c.sessions, info.session);
}

void SummaryBuilder::OnSession(const SessionStart& s) {
  if (!state_->filters.MatchesConnection(s.connection)) return;
  auto& cs = state_->Conn(s.file, s.connection);
  state_->FinishExecution(cs);
  state_->CloseRun(cs, s.file, s.connection);
  ConnectionSummary& c = state_->s.connections[cs.index];
  if (c.first_banner.empty()) c.first_banner = s.date_time;
  c.last_banner = s.date_time;
  c.sessions = std::max(c.sessions, s.session);
}

void SummaryBuilder::OnRequest(const RequestRecord& r) { state_->Request(r); }

void SummaryBuilder::OnFileEnd(const FileStats& stats) {
  state_->EndAll();
  state_->s.files.push_back(stats);
  state_->s.damage.Add(stats.damage);
}

Summary SummaryBuilder::Finish() {
  state_->EndAll();
  Summary s = std::move(state_->s);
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
  return s;
}

nlohmann::json SummaryToJson(const Summary& s, size_t top) {
  nlohmann::json j;
  j["files"] = nlohmann::json::array();
  for (const FileStats& f : s.files) {
    j["files"].push_back({{"file", f.file},   {"encoding", f.encoding}, {"bytes", f.bytes},
                          {"lines", f.lines}, {"requests", f.requests}, {"damage", DamageJson(f.damage)}});
  }
  j["damage"] = DamageJson(s.damage);
  j["totals"] = {{"requests", s.requests},
                 {"errors", s.errors},
                 {"timed_requests", s.timed_requests},
                 {"driver_ms", s.driver_ms}};
  j["connections"] = nlohmann::json::array();
  for (const ConnectionSummary& c : s.connections) {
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
                                {"last_request", RefJson(c.last_request)}});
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
                          {"loops", p.loops}};
  });
  j["patterns"]["fetch_loops"] = Limited<FetchLoopPattern>(s.fetch_loops, top, [](const FetchLoopPattern& p) {
    return nlohmann::json{{"file", p.file},         {"connection", p.connection}, {"fingerprint", p.fingerprint},
                          {"executions", p.executions}, {"fetches", p.fetches},   {"fetch_ms", p.fetch_ms},
                          {"first_line", p.first_line}};
  });
  return j;
}

}  // namespace qxtrace
