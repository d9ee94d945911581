// An output file that appears only when complete (temporary file + rename).
#include "outputs/OutputFile.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace qxtrace {

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "cannot write the output: its file name is empty";
    return false;
  }
  fs::path target = fs::u8path(path);
  std::error_code ec;
  // A device or a pipe (/dev/stdout, a FIFO) is asked of the name itself:
  // the links of /dev/stdout end in the kernel's name of a pipe
  // ("pipe:[N]"), which no reading of the links finds again.
  fs::file_status status = fs::status(target, ec);
  // A link is followed: the file it names is replaced and the link stays.
  // (It may name a file not yet there, so it is read, not resolved.)
  const bool file = !fs::exists(status) || fs::is_regular_file(status);
  for (int hops = 0; file && hops < 40 && fs::is_symlink(target, ec); ++hops) {
    fs::path next = fs::read_symlink(target, ec);
    if (ec) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  if (fs::is_directory(status)) {
    *error = "cannot write " + path + ": it is a folder";
    return false;
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // There is no file to replace, so it is written as it is. A rename
    // would put a file in its place.
    path_ = path;
    out_.open(fs::u8path(path), std::ios::binary);
    if (!out_) {
      *error = "cannot write " + path;
      return false;
    }
    direct_ = true;
    open_ = true;
    return true;
  }
  fs::path folder = target.parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    *error = "cannot write " + path + ": " +
             (fs::exists(folder, ec) ? folder.u8string() + " is not a folder" : "no folder " + folder.u8string());
    return false;
  }
  std::random_device rd;
  path_ = path;
  target_ = target.u8string();
  temp_ = target_ + ".part-" + std::to_string(rd() % 1000000u);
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
  out_.flush();
  bool ok = static_cast<bool>(out_);
  out_.close();
  ok = ok && !out_.fail();
  if (!ok) {
    *error = "cannot write " + path_ + ": writing failed (disk full?)";
    Abandon();
    return false;
  }
  if (direct_) {
    open_ = false;
    return true;
  }
  std::error_code ec;
  // The file replaced keeps its mode: an output that people shared (or
  // kept private) stays so.
  fs::file_status old = fs::status(fs::u8path(target_), ec);
  if (!ec && fs::is_regular_file(old)) fs::permissions(fs::u8path(temp_), old.permissions(), ec);
  fs::rename(fs::u8path(temp_), fs::u8path(target_), ec);
  if (ec) {
    *error = "cannot write " + path_ + ": " + ec.message();
    Abandon();
    return false;
  }
  open_ = false;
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
