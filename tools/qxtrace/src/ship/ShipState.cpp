// The state file: one JSON document.
#include "ship/ShipState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace qxtrace {

namespace {

// Keeps the progress of each shipped log in one JSON file, with a lock file beside it against a
// second process. Load replaces the whole object with what the file holds, and Save writes the
// whole object back, so a change in memory lasts only once Save has returned true. Neither takes
// the lock: a StateLock has to be held from before Load until after the last Save. The format
// string is written by Save and demanded by Load.
constexpr const char* kFormat = "qxtrace ship state 1";

std::string Hex(uint64_t v) {
  // Sixteen digits and the terminator need 17 bytes. The zero padding matters, as FromHex takes no
  // other width: 255 becomes 00000000000000ff.
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

bool FromHex(const std::string& s, uint64_t* v) {
  // With exactly 16 lower-case hex digits stoull can neither throw nor overflow 64 bits.
  if (s.size() != 16 || s.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  *v = std::stoull(s, nullptr, 16);
  return true;
}

}  // namespace

// After a false return the object may be partly filled, since fields and logs are stored as they
// are read; don't use it then.
bool ShipState::Load(const std::string& path, std::string* error) {
  *this = ShipState();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // No file yet is a first run: success, with an empty state.
    if (!std::filesystem::exists(path)) return true;
    *error = "cannot read the state file " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string damaged = "the state file " + path + " is damaged or not ship's (";
  try {
    nlohmann::json j = nlohmann::json::parse(text.str());
    // value() throws on anything but an object, so is_object has to be asked first.
    if (!j.is_object() || j.value("format", "") != kFormat) {
      *error = damaged + "it does not begin as ship's state does); move it away to ship these logs afresh";
      return false;
    }
    url = j.at("url").get<std::string>();
    database = j.at("database").get<std::string>();
    host = j.at("host").get<std::string>();
    running = j.value("running", false);
    for (const auto& e : j.at("logs")) {
      ShippedLog l;
      if (!FromHex(e.at("log_id").get<std::string>(), &l.log_id)) throw std::runtime_error("a log_id is not 16 hex digits");
      // Save leaves row_id out when it is zero, so its absence is no damage.
      if (e.contains("row_id") && !FromHex(e.at("row_id").get<std::string>(), &l.row_id)) {
        throw std::runtime_error("a row_id is not 16 hex digits");
      }
      l.head_len = e.at("head_len").get<uint64_t>();
      for (const auto& p : e.at("prefixes")) {
        uint64_t h = 0;
        if (!FromHex(p.at(1).get<std::string>(), &h)) throw std::runtime_error("a prefix hash is not 16 hex digits");
        l.prefixes.emplace_back(p.at(0).get<uint64_t>(), h);
      }
      l.file = e.at("file").get<std::string>();
      l.generation = e.at("generation").get<uint64_t>();
      l.size = e.at("size").get<uint64_t>();
      l.mtime_ns = e.at("mtime_ns").get<int64_t>();
      l.shipped_to = e.at("shipped_to").get<uint64_t>();
      for (const auto& p : e.at("pending")) l.pending.insert(p.get<uint64_t>());
      l.checkpoint = e.at("checkpoint").get<uint64_t>();
      l.requests = e.at("requests").get<uint64_t>();
      // Progress cannot lie beyond the recorded size: shipped_to 1200 with size 1000 refuses the
      // whole file, not just this log.
      if (l.head_len == 0 || l.shipped_to > l.size) {
        throw std::runtime_error("the figures of " + l.file + " do not fit together");
      }
      logs.push_back(std::move(l));
    }
  } catch (const std::exception& e) {
    *error = damaged + e.what() + "); move it away to ship these logs afresh";
    return false;
  }
  return true;
}

bool ShipState::Save(const std::string& path, std::string* error) const {
  nlohmann::json j{{"format", kFormat}, {"url", url}, {"database", database}, {"host", host}, {"running", running}};
  j["logs"] = nlohmann::json::array();
  for (const ShippedLog& l : logs) {
    nlohmann::json prefixes = nlohmann::json::array();
    for (const auto& [len, h] : l.prefixes) prefixes.push_back({len, Hex(h)});
    j["logs"].push_back({{"log_id", Hex(l.log_id)},
                         {"prefixes", prefixes},
                         {"head_len", l.head_len},
                         {"file", l.file},
                         {"generation", l.generation},
                         {"size", l.size},
                         {"mtime_ns", l.mtime_ns},
                         {"shipped_to", l.shipped_to},
                         {"pending", l.pending},
                         {"checkpoint", l.checkpoint},
                         {"requests", l.requests}});
    if (l.row_id) j["logs"].back()["row_id"] = Hex(l.row_id);
  }
  // Bytes that are not UTF-8 are replaced instead of making dump throw, so such a text would read
  // back changed; Keeps tells beforehand.
  std::string text = j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  // write may take fewer bytes than asked, so the loop goes on from what is done.
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure, or the loop might never end.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Flushed before the rename: after a crash the name holds the old state
  // or the new one, never a part.
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that it runs even after an earlier failure.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  // The new file lies in the same folder, hence normally on the same file system, where rename
  // replaces the old one in a single step.
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    *error = "cannot write the state file " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  // Syncing the folder makes the rename itself last through a crash. Its failure is not reported,
  // as the new state is already in place.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// The default dump is strict and throws on invalid UTF-8, so true means Save would write the text
// unaltered.
bool ShipState::Keeps(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

bool StateLock::Take(const std::string& path, std::string* error) {
  // The lock needs a file of its own: Save renames a new file over the state, and a lock on the
  // old one would no longer guard that name.
  std::string lock = path + ".lock";
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    // Said of the state file the user named; its lock file is ours.
    std::string folder = std::filesystem::path(path).parent_path().string();
    *error = "cannot use the state file " + path + ": " +
             (errno == ENOENT ? "no folder " + folder : "cannot make " + lock + " (" + std::strerror(errno) + ")");
    return false;
  }
  // LOCK_NB makes a held lock fail at once instead of waiting for the other process to end.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = "another ship is running with the state file " + path;
    return false;
  }
  return true;
}

StateLock::~StateLock() {
  // Closing the descriptor releases the lock, and the system does the same when the process dies,
  // so a leftover .lock file blocks nobody.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qxtrace
