// The frame that every export shares: the logs are checked before any output
// is started, the output goes to a temporary file that is renamed only when
// everything was read and written, and every failure is one line on `err`
// with a non-zero exit code (1: a log could not be read, 2: the output could
// not be written).
#include "commands/Exports.h"

#include <iostream>

#include "commands/CommandOutput.h"
#include "commands/FilterNotes.h"
#include "outputs/Writers.h"

namespace qxtrace {

namespace {

using Writer = int (*)(const CommandJob&, const ReadInto&, std::ostream&, std::string*);

int RunExport(const CommandJob& job, std::ostream& err, Writer write) {
  std::string error;
  if (!CheckLogs(job.logs, &error)) {
    err << "qxtrace: " << error << "\n";
    return 1;
  }
  CommandOutput out;
  if (!out.Open(job.out, std::cout, &error)) {
    err << "qxtrace: " << error << "\n";
    return 2;
  }
  // The writer's read goes through the filter notes, which speak on `err`
  // once the logs were read.
  ReadInto read = [&](AnnotatedVisitor& consumer, std::string* read_error) {
    return ReadFiltered(job.logs, job.read, job.Annotation(), consumer, err, read_error);
  };
  if (int code = write(job, read, out.Stream(), &error)) {
    err << "qxtrace: " << (code == 2 ? out.WriteFailure() : error) << "\n";
    return code;
  }
  if (!out.Commit(&error)) {
    err << "qxtrace: " << error << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

int RunChromeTrace(const CommandJob& job, std::ostream& err) { return RunExport(job, err, WriteChromeTrace); }
int RunOtlpJson(const CommandJob& job, std::ostream& err) { return RunExport(job, err, WriteOtlpJson); }
int RunHtmlReport(const CommandJob& job, std::ostream& err) { return RunExport(job, err, WriteHtmlReport); }

}  // namespace qxtrace
