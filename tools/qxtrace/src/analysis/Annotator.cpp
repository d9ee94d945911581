// The annotation stage (see Annotation.h).
#include "analysis/Annotation.h"

#include <cstring>
#include <map>
#include <unordered_map>

#include "analysis/FingerprintCache.h"
#include "analysis/TrackClock.h"
#include "analysis/WallClock.h"

namespace qxtrace {

namespace {

// Statements a connection keeps: applications cycle through a few texts,
// and one run again is found here by comparing texts, without a copy of it
// or a look-up of its fingerprint.
constexpr size_t kRecentStatements = 4;

// Whether two statement texts are the same: their sizes, then their last
// bytes (texts of one statement with other literals mostly differ at their
// end), then all of them.
bool SameText(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && std::memcmp(a.data() + n - 8, b.data() + n - 8, 8) != 0) return false;
  return std::memcmp(a.data(), b.data(), n) == 0;
}

// What the annotation keeps of one connection of the file being read.
struct ConnState {
  int session = 0;
  // Its last statements (their strings keep their room); the one its
  // requests now work on is recent[current] when `has_statement`.
  StatementRef recent[kRecentStatements];
  size_t current = 0;
  size_t replace = 0;  // the slot a statement not among them goes to next
  bool has_statement = false;
  bool statement_ends = false;  // the last request was a commit or a rollback
  uint64_t execution = 0;       // the current execution, 0 for none
  uint64_t executions = 0;
  TrackClock clock;
  int64_t session_ns = 0;       // wall-clock start of the session's cumulative time
  int64_t stamp_base_ns = kUnknownTime;  // the same, from the session's last time-of-day stamp
};

}  // namespace

struct Annotator::State {
  AnnotateOptions options;
  bool filtered = false;  // any filter given: else every request is kept, unasked
  std::string file;
  int64_t file_ns = 0;
  std::unordered_map<std::string, ConnState> conns;
  ConnState* last = nullptr;
  std::string last_connection;
  uint64_t last_tag = 0;  // the names tag of the request that found `last`
  // Banners may be told before the records of the session before them have
  // all been handed over: each is kept until its connection's records reach
  // its session.
  std::map<std::pair<std::string, int>, SessionStart> banners;
  FingerprintCache fingerprints;

  void BeginSession(ConnState& c, const std::string& connection, int session) {
    c.session = session;
    c.has_statement = false;
    c.statement_ends = false;
    c.execution = 0;
    c.stamp_base_ns = kUnknownTime;
    c.session_ns = file_ns;
    auto it = banners.find({connection, session});
    if (it != banners.end()) {
      int64_t ns = BannerNanos(it->second.date_time);
      if (ns >= 0) c.session_ns = ns - int64_t(options.utc_offset_minutes) * 60 * 1000000000;
    }
    banners.erase(banners.lower_bound({connection, 0}), banners.lower_bound({connection, session + 1}));
  }
};

Annotator::Annotator(AnnotatedVisitor& target, AnnotateOptions options) : state_(new State), target_(target) {
  state_->options = std::move(options);
  state_->filtered = state_->options.filters.Any();
}

Annotator::~Annotator() = default;

bool Annotator::OnFileStart(const std::string& file) {
  State& s = *state_;
  s.file = file;
  s.file_ns = FileTimeNanos(file == "-" ? StandardInputCopy() : file);  // "-": when it was read
  s.conns.clear();
  s.last = nullptr;
  s.banners.clear();
  return target_.OnFileStart(file) || Fail(target_.Failure());
}

bool Annotator::OnConnection(const ConnectionInfo& c) { return target_.OnConnection(c) || Fail(target_.Failure()); }

bool Annotator::OnSession(const SessionStart& s) {
  state_->banners[{s.connection, s.session}] = s;
  return target_.OnSession(s) || Fail(target_.Failure());
}

bool Annotator::OnRequest(const RequestRecord& r) { return Annotate(r, nullptr); }

bool Annotator::TakeRequest(std::unique_ptr<RequestRecord>& r) { return Annotate(*r, &r); }

bool Annotator::Annotate(const RequestRecord& r, std::unique_ptr<RequestRecord>* take) {
  State& s = *state_;
  // Requests of one connection come in runs: the last one found is tried
  // first, by the record's names tag where it has one.
  if (!s.last || (r.names_tag ? r.names_tag != s.last_tag : s.last_connection != r.connection)) {
    s.last = &s.conns[r.connection];
    s.last_connection = r.connection;
    s.last_tag = r.names_tag;
  }
  ConnState& c = *s.last;
  const bool new_session = r.session != c.session;
  if (new_session) s.BeginSession(c, r.connection, r.session);

  // Which statement it belongs to, and which execution.
  // The assembler classified the title.
  const RequestKind kind = r.statement && !r.text.empty() ? RequestKind::kStatement : r.title_kind;
  if (c.statement_ends) {
    c.has_statement = false;
    c.execution = 0;
  }
  bool own = false;
  if (kind == RequestKind::kStatement) {
    // The texts held are compared (their sizes first), the current one
    // first, before the text is copied and fingerprinted.
    size_t k = c.current;
    if (!SameText(c.recent[k].text, r.text)) {
      k = 0;
      while (k < kRecentStatements && !SameText(c.recent[k].text, r.text)) ++k;
      if (k == kRecentStatements) {
        k = c.replace;
        c.replace = (c.replace + 1) % kRecentStatements;
        StatementRef& st = c.recent[k];
        st.text = r.text;
        const FingerprintCache::Print& print = s.fingerprints.Of(r.text);
        st.fingerprint = print.fingerprint;
        st.fingerprint_hash = print.hash;
      }
      c.current = k;
    }
    c.recent[k].seq = r.seq;
    c.has_statement = true;
    c.execution = ++c.executions;
    own = true;
  } else if (!WorksOnStatement(kind) || !c.has_statement) {
    c.has_statement = false;
    c.execution = 0;
  }
  c.statement_ends = EndsStatement(kind);

  // Its place on the timeline.
  TrackSlot slot = c.clock.Place(r);
  const int64_t start_ns_of_cumulative = r.start_us * 1000;
  int64_t start_ns = c.session_ns + start_ns_of_cumulative;
  bool time_of_day = false;
  if (r.time_of_day_us != kNoTimeOfDay) {
    start_ns = r.time_of_day_us * 1000;
    c.stamp_base_ns = start_ns - start_ns_of_cumulative;
    time_of_day = true;
  } else if (c.stamp_base_ns != kUnknownTime) {
    start_ns = c.stamp_base_ns + start_ns_of_cumulative;
  }

  static const StatementRef kNoStatement;
  const AnnotatedRequest a(r, c.has_statement ? c.recent[c.current] : kNoStatement,
                           {kind, GroupOf(kind), own, c.execution, new_session, slot.start_us, slot.dur_us, start_ns,
                            time_of_day, !s.filtered || s.options.filters.Matches(r)});
  return (take ? target_.TakeRequest(a, *take) : target_.OnRequest(a)) || Fail(target_.Failure());
}

bool Annotator::OnFileEnd(const FileStats& stats) { return target_.OnFileEnd(stats) || Fail(target_.Failure()); }

bool ReadAnnotated(const std::vector<std::string>& paths, const ReadOptions& read, const AnnotateOptions& options,
                   AnnotatedVisitor& target, std::string* error) {
  // With -j the annotation and the target run together on the reader's
  // visitor thread: a stage of its own for the annotation would cost more
  // in handing each request across once more than the annotating does.
  Annotator annotator(target, options);
  return ReadLogs(paths, read, annotator, nullptr, error);
}

}  // namespace qxtrace
