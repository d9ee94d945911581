// Streams trace logs: decodes each file (UTF-16 LE with or without its
// byte-order mark, or UTF-8), splits it into lines, parses them and hands
// every connection, session and request to a visitor in log order. Memory
// stays bounded by the chunk size whatever the log's size; with jobs > 1 the
// chunks (split at line boundaries) are decoded and tokenised in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reading/LogModel.h"

namespace qxtrace {

// Text the reader skipped, by kind. Every skipped piece is counted here and
// nowhere else: a damaged line never becomes a request or a figure.
struct DamageCounts {
  uint64_t nul_runs = 0;        // runs of NUL characters (a preallocated or crashed file)
  uint64_t invalid_text = 0;    // lines holding bytes that are not text (bad UTF-8/UTF-16)
  uint64_t foreign_lines = 0;   // lines of another program: no prefix, no banner, nothing to continue
  uint64_t cut_lines = 0;       // a line cut off (the log's last line, or one cut by NULs)
  uint64_t incomplete = 0;      // requests whose lines end before their result could be read
  uint64_t mixed = 0;           // timing lines that several processes' requests with one prefix
                                // could own (their blocks had the same address)
  uint64_t unplaced = 0;        // timing lines on a fresh line that no request could own
  uint64_t Total() const {
    return nul_runs + invalid_text + foreign_lines + cut_lines + incomplete + mixed + unplaced;
  }
  void Add(const DamageCounts& o);
  // The counts beyond those of `from`, which these began with.
  DamageCounts Since(const DamageCounts& from) const;
};

struct FileStats {
  std::string file;            // a rolled set: its newest file
  std::vector<std::string> parts;  // a rolled set: its files in the order read; else empty
  std::string encoding;  // "UTF-16LE BOM", "UTF-16LE", "UTF-8 BOM", "UTF-8"
  uint64_t bytes = 0;
  uint64_t lines = 0;
  uint64_t requests = 0;
  DamageCounts damage;
};

// What a consumer that can stop a read says when it stops: why, when it
// failed (an output that cannot be written) rather than having what it
// wanted.
class Stoppable {
 public:
  const std::string& Failure() const { return failure_; }

 protected:
  bool Fail(std::string why) {
    failure_ = std::move(why);
    return false;
  }

 private:
  std::string failure_;
};

// The consumer of a read. Records are only valid during the call. Every call
// may stop the read by returning false (after Fail() for a failure).
class LogVisitor : public Stoppable {
 public:
  virtual ~LogVisitor() = default;
  virtual bool OnFileStart(const std::string& /*file*/) { return true; }
  // Before the request of every connect (with what its lines said), and
  // before the first request of a connection whose connect the log does not
  // hold (with its prefix only).
  virtual bool OnConnection(const ConnectionInfo& /*c*/) { return true; }
  virtual bool OnSession(const SessionStart& /*s*/) { return true; }
  virtual bool OnRequest(const RequestRecord& r) = 0;
  // OnRequest from a caller that is done with the record: a visitor that
  // keeps it (to hand it to another thread) may take it, leaving in `r`
  // another record (one it delivered before) whose room the caller reuses.
  virtual bool TakeRequest(std::unique_ptr<RequestRecord>& r) { return OnRequest(*r); }
  // A request that ended before its result could be read, counted as
  // damage and not handed on; its place only (file, connection, line,
  // offset). A log still being written ends so: ship waits for it.
  virtual bool OnIncomplete(const RequestRecord& /*r*/) { return true; }
  virtual bool OnFileEnd(const FileStats& /*stats*/) { return true; }
};

struct ReadOptions {
  unsigned jobs = 1;       // parallel decoding/tokenising threads
  bool progress = false;   // a progress line on stderr (the CLI sets it for a terminal)
  // Small enough that a chunk's decoded text and tokens are still in the
  // cache when the assembler walks them; large enough that handing a chunk
  // to a thread costs little beside its parse.
  size_t chunk_bytes = 256u << 10;
  // With jobs > 1, whether the visitor runs on a thread of its own beside
  // the assembling. That pays for a consumer with much to do per request
  // (the writers, the report); for one that only adds a request to its
  // sums, handing each record to another core costs more than it saves, and
  // makes the run's speed hang on where the two threads happen to run.
  bool visitor_thread = true;
  // For tests: where set, counts the chunks whose requests, assembled ahead
  // on a parse worker (with jobs of 3 and more), were taken (adopted) or
  // assembled again in order (refused).
  struct GuessCounts {
    uint64_t adopted = 0;
    uint64_t refused = 0;
  };
  GuessCounts* guess_counts = nullptr;
};

// Reads every log in turn until the visitor stops it. A path "-" is standard
// input. The files of a rolled set (those of one folder, when one of them
// begins with a generation line) are one log, read in the order they were
// written. Returns false and sets *error (one line) when a log cannot be read
// at all (missing, a folder, unreadable, empty, or not a trace log; the
// message names the file) or the visitor failed (its Failure()). Damage
// inside a log is counted, never an error.
bool ReadLogs(const std::vector<std::string>& paths, const ReadOptions& options,
              LogVisitor& visitor, std::vector<FileStats>* stats, std::string* error);

// Checks that every path is a readable, non-empty regular file that looks
// like a trace log, before any output is started.
bool CheckLogs(const std::vector<std::string>& paths, std::string* error);

// The logs that `paths` make, as ReadLogs reads them: each as its files in
// the order read (a rolled set's files oldest first; else the one file).
bool LogSets(const std::vector<std::string>& paths, std::vector<std::vector<std::string>>* sets,
             std::string* error);

// N of the generation line that begins a rolled log's file; 0 for a file
// without one (or one that cannot be read).
uint64_t LogGeneration(const std::string& path);

// The file that the log "-" names: standard input, copied to a temporary
// file on first use (a log is read more than once: checked, then read), and
// removed when the program ends. Empty when the copy failed.
const std::string& StandardInputCopy();

}  // namespace qxtrace
