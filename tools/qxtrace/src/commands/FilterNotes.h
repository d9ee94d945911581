// Says on stderr when a filter found nothing: a --connection or --kind that
// no request of the logs has (a typing error, or the wrong log), and filters
// that together keep no request. An empty output alone would look like an
// idle program.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "analysis/Filters.h"
#include "reading/LogReader.h"

namespace qxtrace {

// Passes everything on to the visitor it reads for, and notes what the
// filters found.
class FilterNotes : public LogVisitor {
 public:
  FilterNotes(const Filters& filters, LogVisitor& target);
  // The visitor of the next read (diff reads two logs for two builders).
  void ReadFor(LogVisitor& target) { target_ = &target; }

  void OnFileStart(const std::string& file) override { target_->OnFileStart(file); }
  void OnConnection(const ConnectionInfo& c) override { target_->OnConnection(c); }
  void OnSession(const SessionStart& s) override { target_->OnSession(s); }
  void OnRequest(const RequestRecord& r) override;
  void OnFileEnd(const FileStats& stats) override { target_->OnFileEnd(stats); }

  // One line for each --connection or --kind value that no request of the
  // logs has (even when the others kept requests: it is likely a typing
  // error), else one when the filters together kept nothing.
  void Report(std::ostream& err) const;

 private:
  const Filters& filters_;
  LogVisitor* target_;
  std::vector<bool> connection_seen_, kind_seen_;
  size_t unseen_ = 0;
  uint64_t requests_ = 0, kept_ = 0;
};

// ReadLogs through FilterNotes, reporting to err when the read succeeded.
bool ReadFiltered(const std::vector<std::string>& logs, const ReadOptions& read, const Filters& filters,
                  LogVisitor& visitor, std::vector<FileStats>* stats, std::ostream& err, std::string* error);

}  // namespace qxtrace
