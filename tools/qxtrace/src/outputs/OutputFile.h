// An output file that appears only when complete: written to a temporary
// file beside the target and renamed over it on Commit. A failed or
// abandoned output leaves nothing behind.
#pragma once

#include <fstream>
#include <string>

namespace qxtrace {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the temporary file for `path`; false with *error when the folder
  // cannot be written or `path` names a folder.
  bool Open(const std::string& path, std::string* error);
  std::ostream& Stream() { return out_; }
  // Flushes, closes and renames; false with *error when any write failed.
  bool Commit(std::string* error);
  void Abandon();

 private:
  std::string path_;
  std::string temp_;
  std::string target_;   // the file renamed over: the path, or the file its link names
  bool direct_ = false;  // a device or a pipe, written as it is
  std::ofstream out_;
  bool open_ = false;
};

}  // namespace qxtrace
