// Where a command writes: the terminal, or a file that appears only when
// complete (-o FILE).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "outputs/OutputFile.h"

namespace qxtrace {

class CommandOutput {
 public:
  // The start of every command: checks the logs, then opens the output.
  // False with the exit code in *code (1 a log, 2 the output) and the
  // message written to err.
  bool Begin(const std::vector<std::string>& logs, const std::string& path, std::ostream& terminal,
             std::ostream& err, int* code);
  // `path` empty: `terminal`. False with *error when the file cannot be made.
  bool Open(const std::string& path, std::ostream& terminal, std::string* error);
  std::ostream& Stream() { return *stream_; }
  // Ends the output; for a file, renames it into place.
  bool Commit(std::string* error);
  // What to say when a write failed while the logs were read: the same as
  // when it fails at the end (Commit), however far the read had come.
  std::string WriteFailure() const;

 private:
  std::string path_;  // empty: the terminal
  std::unique_ptr<OutputFile> file_;
  std::ostream* stream_ = nullptr;
};

}  // namespace qxtrace
