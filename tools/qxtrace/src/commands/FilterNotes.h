// Says on stderr when a filter found nothing: a --connection or --kind that
// no request of the logs has (a typing error, or the wrong log), and filters
// that together keep no request. An empty output alone would look like an
// idle program.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "analysis/Annotation.h"

namespace qxtrace {

// Passes the annotated records on to the consumer it reads for, and notes
// which --connection and --kind values the logs have and whether the
// filters kept any request (the annotation's say).
class FilterNotes : public AnnotatedVisitor {
 public:
  FilterNotes(const Filters& filters, AnnotatedVisitor& target);
  // The consumer of the next read (diff reads two logs for two builders).
  void ReadFor(AnnotatedVisitor& target) { target_ = &target; }

  bool OnFileStart(const std::string& file) override { return target_->OnFileStart(file) || Stop(); }
  bool OnConnection(const ConnectionInfo& c) override { return target_->OnConnection(c) || Stop(); }
  bool OnSession(const SessionStart& s) override { return target_->OnSession(s) || Stop(); }
  bool OnRequest(const AnnotatedRequest& a) override {
    Note(a);
    return target_->OnRequest(a) || Stop();
  }
  bool TakeRequest(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>& r) override {
    Note(a);
    return target_->TakeRequest(a, r) || Stop();
  }
  bool OnFileEnd(const FileStats& stats) override { return target_->OnFileEnd(stats) || Stop(); }

  // One line for each --connection or --kind value that no request of the
  // logs has (even when the others kept requests: it is likely a typing
  // error), else one when the filters together kept nothing.
  void Report(std::ostream& err) const;

 private:
  // Notes what the request shows of the filters.
  void Note(const AnnotatedRequest& a);
  bool Stop() { return Fail(target_->Failure()); }

  const Filters& filters_;
  AnnotatedVisitor* target_;
  std::vector<bool> connection_seen_, kind_seen_;
  size_t unseen_ = 0;
  bool dbi_shown_ = false;  // whether a request noted shows its DBI name
  uint64_t requests_ = 0, kept_ = 0;
};

// Reads the logs through the annotation stage and FilterNotes into the
// consumer, reporting to err when the read succeeded. False with *error as
// ReadAnnotated.
bool ReadFiltered(const std::vector<std::string>& logs, const ReadOptions& read, const AnnotateOptions& options,
                  AnnotatedVisitor& target, std::ostream& err, std::string* error);

}  // namespace qxtrace
