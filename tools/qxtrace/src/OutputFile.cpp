// An output file that appears only when complete (temporary file + rename).
#include "OutputFile.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace qxtrace {

// Output is written to a temporary sibling of the target, and Commit alone moves it to the final
// name. Open has to succeed before Commit can. A failed Commit, or destruction without one, goes
// through Abandon, which closes the stream and deletes the temporary file.
OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
  fs::path target = fs::u8path(path);
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    *error = "cannot write " + path + ": it is a folder";
    return false;
  }
  fs::path folder = target.parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    *error = "cannot write " + path + ": no folder " + folder.u8string();
    return false;
  }
  std::random_device rd;
  path_ = path;
  // The suffix is added to the full target path, so both names lie in the same folder and the
  // rename need not cross file systems; "a.csv" becomes "a.csv.part-" plus a number from 0 to
  // 999999.
  temp_ = path + ".part-" + std::to_string(rd() % 1000000u);
  out_.open(fs::u8path(temp_), std::ios::binary | std::ios::trunc);
  if (!out_) {
    *error = "cannot write " + path + ": the folder cannot be written";
    temp_.clear();
    return false;
  }
  open_ = true;
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (!open_) {
    *error = "cannot write " + path_;
    return false;
  }
  // Buffered bytes may fail only when flushed or closed, so the state is checked after both, and
  // before the rename.
  out_.flush();
  bool ok = static_cast<bool>(out_);
  out_.close();
  ok = ok && !out_.fail();
  if (!ok) {
    *error = "cannot write " + path_ + ": writing failed (disk full?)";
    Abandon();
    return false;
  }
  std::error_code ec;
  fs::rename(fs::u8path(temp_), fs::u8path(path_), ec);
  if (ec) {
    *error = "cannot write " + path_ + ": " + ec.message();
    Abandon();
    return false;
  }
  open_ = false;
  // An empty name tells Abandon that there is nothing left to delete.
  temp_.clear();
  return true;
}

void OutputFile::Abandon() {
  if (out_.is_open()) out_.close();
  if (!temp_.empty()) {
    std::error_code ec;
    fs::remove(fs::u8path(temp_), ec);
    temp_.clear();
  }
  open_ = false;
}

}  // namespace qxtrace
