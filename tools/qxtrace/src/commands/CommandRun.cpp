// The summary command, and where a command writes.
#include <iostream>

#include <nlohmann/json.hpp>

#include "commands/CommandOutput.h"
#include "commands/FilterNotes.h"
#include "commands/Commands.h"
#include "outputs/JsonText.h"

namespace qxtrace {

// For the terminal file_ stays null, which is how Commit tells the two cases apart. stream_ is set
// only on success, so Stream() must not be used after a failure.
bool CommandOutput::Open(const std::string& path, std::ostream& terminal, std::string* error) {
  if (path.empty()) {
    stream_ = &terminal;
    return true;
  }
  path_ = path;
  file_ = std::make_unique<OutputFile>();
  if (!file_->Open(path, error)) return false;
  stream_ = &file_->Stream();
  return true;
}

bool CommandOutput::Begin(const std::vector<std::string>& logs, const std::string& path, std::ostream& terminal,
                          std::ostream& err, int* code) {
  std::string error;
  // The logs come first, so a bad log ends the command before any output is opened.
  if (!CheckLogs(logs, &error)) {
    err << "qxtrace: " << error << '\n';
    *code = 1;
    return false;
  }
  if (!Open(path, terminal, &error)) {
    err << "qxtrace: " << error << '\n';
    *code = 2;
    return false;
  }
  return true;
}

bool CommandOutput::Commit(std::string* error) {
  if (file_) return file_->Commit(error);
  // Buffered text may fail only when it is flushed, so the stream's state is tested afterwards.
  stream_->flush();
  if (!*stream_) {
    *error = "writing the output failed";
    return false;
  }
  return true;
}

std::string CommandOutput::WriteFailure() const {
  return path_.empty() ? "writing the output failed" : "cannot write " + path_ + ": writing failed (disk full?)";
}

int RunSummary(const SummaryJob& job, std::ostream& out, std::ostream& err) {
  CommandOutput output;
  int code = 0;
  // Begin has already written its message to err, so only the code is passed on.
  if (!output.Begin(job.base.logs, job.base.out, out, err, &code)) return code;
  std::string error;
  SummaryBuilder builder(job.base.filters, job.base.summary);
  // The summary only adds each request to its sums: it runs on the reading
  // thread (see ReadOptions::visitor_thread).
  ReadOptions read = job.base.read;
  read.visitor_thread = false;
  // A failed read returns without Commit, so an output file is not renamed into place.
  if (!ReadFiltered(job.base.logs, read, job.base.Annotation(), builder, err, &error)) {
    err << "qxtrace: " << error << '\n';
    return ReadFailureCode(builder);
  }
  Summary s = builder.Finish();
  // Without a limit the terminal tables stop at 20 rows, while the JSON gets the filter's own
  // value, where 0 means all.
  size_t top = job.base.filters.top ? job.base.filters.top : 20;
  if (job.json) {
    output.Stream() << JsonDocument(SummaryToJson(s, job.base.filters.top), 2) << '\n';
  } else {
    PrintSummary(s, top, output.Stream());
  }
  // Exit code 2 matches the one Begin gives when the output cannot be opened.
  if (!output.Commit(&error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  return 0;
}

}  // namespace qxtrace
