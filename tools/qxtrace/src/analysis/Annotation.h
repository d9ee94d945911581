// The annotation stage: run once per request, after assembly, it settles
// everything a consumer asks of a request, so that the summary, the requests
// table, the diff, the exports, the report and the shipper only aggregate or
// write and never work a fact out again:
//   - its typed kind and group;
//   - the statement it belongs to (the request that carried the text: its
//     number, text, fingerprint and the fingerprint's hash);
//   - the execution it is part of (the statement's own request and every
//     request that works on it: execute, describe, binds, fetches, affected
//     rows, and the commit or rollback that ends it);
//   - its place on the timeline: on its connection's track (cumulative
//     driver time, later sessions after earlier ones, or the logged time of
//     day) and as wall-clock time;
//   - whether the filters keep it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analysis/Filters.h"
#include "reading/LogReader.h"
#include "reading/RequestKinds.h"

namespace qxtrace {

// The statement that a request belongs to.
struct StatementRef {
  uint64_t seq = 0;               // the request that carried its text; 0: no statement
  std::string text;
  std::string fingerprint;
  uint64_t fingerprint_hash = 0;  // a stable 64-bit hash of the fingerprint
  bool Known() const { return seq != 0; }
};

// A time the log does not tell.
constexpr int64_t kUnknownTime = kNoTimeOfDay;

// What the annotation says of a request beside its record and statement.
struct AnnotationFacts {
  RequestKind kind = RequestKind::kOther;
  RequestGroup group = RequestGroup::kOther;
  bool own_statement = false;     // the request carried the statement's text itself
  // The execution: 1-based within the connection (across its sessions), 0 for
  // none. A request whose execution differs from its connection's last
  // request's begins a new one.
  uint64_t execution = 0;
  bool new_session = false;       // the first request of a session on its connection
  // The connection's track in microseconds: the cumulative driver time, each
  // later session laid after the one before; where the log shows the time
  // of day, that time (microseconds since 1970, UTC).
  int64_t track_start_us = 0;
  int64_t track_dur_us = 0;
  // Wall-clock start, nanoseconds since 1970 (UTC): the logged time of day
  // when the request carries it, else its session's banner (read in the
  // zone of the options) plus its start on the session's cumulative time,
  // else the file's last write plus that start; kUnknownTime when none.
  int64_t start_ns = kUnknownTime;
  bool time_of_day = false;       // start_ns is the logged time of day
  bool kept = true;               // the filters keep it (all but --top)
};

struct AnnotatedRequest : AnnotationFacts {
  AnnotatedRequest(const RequestRecord& record, const StatementRef& statement, const AnnotationFacts& facts = {})
      : AnnotationFacts(facts), record(record), statement(statement) {}
  const RequestRecord& record;
  // The statement it belongs to; !Known() for a request that works on none.
  const StatementRef& statement;
};

// An annotated request that owns its record and statement: what a writer
// hands to its pool of formatters on other threads, where the annotation
// stage's own objects are only valid during the call.
struct OwnedAnnotation : AnnotationFacts {
  // Held by its pointer, so that a record the reader is done with can be
  // taken whole, by exchanging pointers (see AnnotatedVisitor::TakeRequest).
  std::unique_ptr<RequestRecord> held = std::make_unique<RequestRecord>();
  StatementRef statement;
  RequestRecord& record() { return *held; }
  const RequestRecord& record() const { return *held; }
  AnnotatedRequest View() const { return AnnotatedRequest(*held, statement, *this); }
};

// The statement a request runs: its own text, or for an execute the
// statement it executes; "" for the others (a fetch or a commit works on a
// statement but does not run it).
inline const std::string& QueryOf(const AnnotatedRequest& a) {
  static const std::string kNone;
  if (a.own_statement) return a.record.text;
  return a.kind == RequestKind::kExecute ? a.statement.text : kNone;
}

// The consumer of annotated requests. Every call may stop the read: return
// false (after Fail() for a failure, such as an output that cannot be written).
class AnnotatedVisitor : public Stoppable {
 public:
  virtual ~AnnotatedVisitor() = default;
  virtual bool OnFileStart(const std::string& /*file*/) { return true; }
  virtual bool OnConnection(const ConnectionInfo& /*c*/) { return true; }
  virtual bool OnSession(const SessionStart& /*s*/) { return true; }
  virtual bool OnRequest(const AnnotatedRequest& a) = 0;
  // OnRequest from a caller that is done with the record (`r` holds
  // a.record): a visitor that keeps the request may take the record,
  // leaving in `r` a record it had before (whole: its names as its names
  // tag says), whose room the caller reuses. Once it took it, `a.record`
  // is no longer the request's.
  virtual bool TakeRequest(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>& /*r*/) { return OnRequest(a); }
  virtual bool OnFileEnd(const FileStats& /*stats*/) { return true; }
};

struct AnnotateOptions {
  Filters filters;
  int utc_offset_minutes = 0;  // the zone the banners' local times were written in
};

// Sits between the reader and the consumers: a LogVisitor that annotates
// each request and hands it on.
class Annotator : public LogVisitor {
 public:
  Annotator(AnnotatedVisitor& target, AnnotateOptions options);
  ~Annotator() override;
  bool OnFileStart(const std::string& file) override;
  bool OnConnection(const ConnectionInfo& c) override;
  bool OnSession(const SessionStart& s) override;
  bool OnRequest(const RequestRecord& r) override;
  bool TakeRequest(std::unique_ptr<RequestRecord>& r) override;
  bool OnFileEnd(const FileStats& stats) override;

 private:
  // Annotates `r` and hands it on; `take`: the caller is done with it (it
  // is `r`), and the target may take it.
  bool Annotate(const RequestRecord& r, std::unique_ptr<RequestRecord>* take);
  struct State;
  std::unique_ptr<State> state_;
  AnnotatedVisitor& target_;
};

// Reads the logs through the annotation stage into `target`. False with
// *error when a log cannot be read or the target failed.
bool ReadAnnotated(const std::vector<std::string>& paths, const ReadOptions& read, const AnnotateOptions& options,
                   AnnotatedVisitor& target, std::string* error);

}  // namespace qxtrace
