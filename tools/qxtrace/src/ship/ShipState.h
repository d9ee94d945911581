// What ship remembers between runs, per log: its identity (the hash of its
// head and how many bytes of the head), how far it was shipped, and the
// requests before that point that were still open (each connection's last
// request of a log being written) and go with a later run. The file is
// replaced whole (written beside, flushed, renamed), so a run that is
// killed leaves the state of its last checkpoint, never half a file.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qxtrace {

struct ShippedLog {
  uint64_t log_id = 0;          // Fnv1a64 of the first head_len bytes
  // The log_id its rows carry when that is not log_id (0): a log cut
  // shorter whose head is still whole goes on under an id of its own.
  uint64_t row_id = 0;
  uint64_t RowId() const { return row_id ? row_id : log_id; }
  uint64_t head_len = 0;        // 64 KiB, or the whole log when it was smaller
  // Hashes of the head's first 1, 2, 4, ... KiB (shorter than head_len):
  // a log cut shorter than its head is still known by them.
  std::vector<std::pair<uint64_t, uint64_t>> prefixes;  // (length, hash)
  std::string file;             // the name it was last shipped under (for people; never matched)
  uint64_t generation = 0;      // of a rolled file
  uint64_t size = 0;            // the file's size when last read
  int64_t mtime_ns = 0;         // and its last write then
  uint64_t shipped_to = 0;      // every request beginning before this offset has gone,
  std::set<uint64_t> pending;   // except these, which are still to go
  uint64_t checkpoint = 1;      // the number of the state's last save for this log
  uint64_t requests = 0;        // requests shipped so far
};

struct ShipState {
  std::string url;              // where the logs were shipped: refused for another
  std::string database;
  std::string host;
  // A run is shipping (or was killed while it shipped): an insert it sent
  // may still be at work on the server.
  bool running = false;
  std::vector<ShippedLog> logs;

  // False with *error when the file exists but is not a state of ship
  // (damaged, or of another program). A missing file is an empty state.
  bool Load(const std::string& path, std::string* error);
  bool Save(const std::string& path, std::string* error) const;
  // Whether `text` is kept byte for byte (it is UTF-8): the destination and
  // the machine are matched against what the state holds. A file's name
  // that is not is kept with U+FFFD in place of its bad bytes.
  static bool Keeps(const std::string& text);
};

// Holds a lock on `path` + ".lock" while it lives, so that two runs never
// ship the same logs at once.
class StateLock {
 public:
  bool Take(const std::string& path, std::string* error);
  ~StateLock();

 private:
  int fd_ = -1;
};

}  // namespace qxtrace
