// qxtrace ship. How exactly-once holds:
//  - A request's row is known by (host, log_id, offset): the log's identity
//    and where the request begins in it. A batch holds rows of one log
//    (one shard of a cluster takes it whole); the server keeps all of it or
//    none, and should it ever keep a part, the part carries the number below.
//  - Batches go one after another; after each the state file is saved (a
//    checkpoint: how far the log has gone, and which open requests before
//    that point are still to go). Every row carries the number of the
//    checkpoint it was shipped after.
//  - A run killed after an insert but before its checkpoint leaves rows
//    tagged with the state's last checkpoint: the next run asks the server
//    for them first and does not send them again.
//  - A connection's last request in a log being written may still grow
//    (its result, its fetched values): it waits, remembered in the state,
//    until the connection moves on or the log rests.
#include "ship/Ship.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "analysis/StableHash.h"
#include "ship/ClickHouseClient.h"
#include "ship/ShipRow.h"
#include "ship/ShipState.h"

namespace qxtrace {

namespace {

// Enough of a log to tell it from another: banners, addresses and the
// first statements and their timings.
constexpr uint64_t kHeadBytes = 64 * 1024;

// The identity of a log: the hash of its first `len` bytes.
uint64_t HeadHash(const std::string& head, uint64_t len) {
  return StableHash(std::string_view(head.data(), static_cast<size_t>(len)), 0x71787368697020ull);
}

std::atomic<bool> g_stop{false};
extern "C" void OnStopSignal(int) { g_stop = true; }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool StatFile(const std::string& path, uint64_t* size, int64_t* mtime_ns) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  *mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::string ReadHead(const std::string& path, uint64_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string head(n, '\0');
  in.read(&head[0], static_cast<std::streamsize>(n));
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

// The files of a followed log as they are now: each file given, and beside
// each the files that rolls have made of it since ("app.0000000007.log"
// beside "app.log", when either begins with a generation line), so that
// what a log gained before it rolled still goes.
// A file given that is gone (a rolled file removed as one of more than
// LogFilesKept, or the active log between its move aside and its new file)
// is left out of this look.
std::vector<std::string> FollowedFiles(const std::vector<std::string>& given) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  auto add = [&files](const std::string& path) {
    std::error_code ec;
    for (const std::string& f : files) {
      if (f == path || fs::equivalent(f, path, ec)) return;
    }
    files.push_back(path);
  };
  for (const std::string& path : given) {
    uint64_t size = 0;
    int64_t mtime = 0;
    if (StatFile(path, &size, &mtime) && size > 0) add(path);
    fs::path p(path);
    std::string name = p.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    const std::string stem = name.substr(0, dot), extension = name.substr(dot);
    constexpr size_t kDigits = 10;  // the number a roll puts before the extension
    // Only a rolling log's files: other files of such names (archives named
    // by date, say) are not the log's unless they begin as a roll's files do.
    const bool rolling = LogGeneration(path) != 0;
    std::error_code ec;
    std::vector<std::string> rolled;
    for (fs::directory_iterator it(p.parent_path().empty() ? fs::path(".") : p.parent_path(), ec), end;
         !ec && it != end; it.increment(ec)) {
      std::string other = it->path().filename().string();
      if (other.size() != stem.size() + 1 + kDigits + extension.size() || other.compare(0, stem.size(), stem) != 0 ||
          other[stem.size()] != '.' || other.compare(other.size() - extension.size(), extension.size(), extension) != 0 ||
          other.find_first_not_of("0123456789", stem.size() + 1) != stem.size() + 1 + kDigits) {
        continue;
      }
      const std::string sibling = (p.parent_path() / other).string();
      if (StatFile(sibling, &size, &mtime) && size > 0 && (rolling || LogGeneration(sibling) != 0)) {
        rolled.push_back(sibling);
      }
    }
    std::sort(rolled.begin(), rolled.end());
    for (const std::string& r : rolled) add(r);
  }
  return files;
}

// One file's run: turns the requests that begin in it into batches. A
// rolled set is read as one log (a request of one file may end in the
// next), and each of its files has a shipper of its own, since the state,
// the rows' identity and the checkpoints are the file's.
class LogShipper {
 public:
  LogShipper(std::vector<ClickHouseClient*> senders, const ShipJob& job, const std::string& table,
             ShipState& state, ShippedLog& entry, LogIdentity id, std::unordered_set<uint64_t> already,
             std::vector<LogShipper*>& peers, std::ostream& err)
      : senders_(std::move(senders)), job_(job), table_(table), state_(state), entry_(entry), mapper_(std::move(id)),
        already_(std::move(already)), peers_(peers), err_(err), old_to_(entry.shipped_to),
        old_pending_(entry.pending), tag_(entry.checkpoint) {}

  RowMapper& Mapper() { return mapper_; }

  // `a` null: a request the reader counts as damage. One that never
  // returned (in flight at the log's end) waits like one without its end.
  // `execution`: the key of its execution.
  bool Next(const RequestRecord& r, const AnnotatedRequest* a, uint64_t execution) {
    if (failed_ || stopped_) return false;
    // The connection has moved on: its request before this one is final.
    // The two places swap, so that each keeps the room of its text.
    Held& place = held_[r.connection];
    bool had = place.offset != 0;  // no request begins at 0, where the log begins
    std::swap(place, prev_);
    place.offset = r.offset;
    place.complete = a && !r.in_flight;
    place.candidate = r.offset >= old_to_ || old_pending_.count(r.offset) != 0;
    place.row.clear();
    if (place.complete && place.candidate) mapper_.Row(*a, execution, place.row);
    front_ = r.offset + 1;
    if (had && prev_.candidate && prev_.complete) {
      unflushed_.insert(prev_.offset);
      Release(prev_);
    }
    return Filled();
  }

  // The connection's next request lies in a later file of the set: its
  // request here is final.
  bool MovedOn(const std::string& connection) {
    auto it = held_.find(connection);
    if (it == held_.end() || failed_ || stopped_) return !failed_ && !stopped_;
    if (it->second.candidate && it->second.complete) {
      unflushed_.insert(it->second.offset);
      Release(it->second);
    }
    held_.erase(it);
    return Filled();
  }

  // Every batch of this file in flight: on the server, its checkpoint saved.
  bool LandAll() {
    while (!flights_.empty()) {
      if (!Land()) return false;
    }
    return !failed_;
  }

  // After the read: the open requests go (the log rests) or wait.
  bool Finish(bool at_rest) {
    if (failed_ || stopped_) return !failed_;
    // How far the log has gone stays just past its last request (not at
    // the end of what was read): a request whose first line is still being
    // written is no request yet, and stays ahead of that point.
    std::vector<Held> go;
    for (auto it = held_.begin(); it != held_.end();) {
      bool goes = it->second.candidate && it->second.complete && at_rest;
      if (goes) {
        unflushed_.insert(it->second.offset);
        go.push_back(std::move(it->second));
      }
      if (goes || !it->second.candidate) {
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    // In log order, as everything else goes.
    std::sort(go.begin(), go.end(), [](const Held& a, const Held& b) { return a.offset < b.offset; });
    for (Held& h : go) Release(h);
    return Flush(true);
  }

  bool Failed() const { return failed_; }
  bool Stopped() const { return stopped_; }
  uint64_t Shipped() const { return shipped_; }
  // Requests found on the server, sent by a run stopped before its
  // checkpoint: counted in the state's requests, not as sent by this run.
  uint64_t Recovered() const { return recovered_landed_; }
  uint64_t Waiting() const { return held_.size(); }

 private:
  struct Held {
    uint64_t offset = 0;
    bool complete = false;
    bool candidate = false;
    std::string row;
  };

  // A full batch goes.
  bool Filled() {
    if (batch_rows_ >= job_.batch_rows || batch_.size() >= job_.batch_bytes) Flush(false);
    return !failed_ && !stopped_;
  }

  void Release(Held& h) {
    if (failed_) return;
    if (already_.count(h.offset)) {
      // Shipped by a run that was stopped before its checkpoint.
      ++recovered_;
      unflushed_.erase(h.offset);
      return;
    }
    unflushed_.erase(h.offset);
    batch_ += h.row;
    // The checkpoint taken before this batch: saved, or to be saved once
    // the batches in flight are on the server.
    char tag[sizeof tag_];
    std::memcpy(tag, &tag_, sizeof tag_);  // RowBinary's UInt64
    batch_.append(tag, sizeof tag_);
    ++batch_rows_;
  }

  // Hands the batch to a sender and goes on reading: up to three batches go
  // out at once (compressed as they go) while the next one is made. The
  // checkpoint after a batch is taken when the batch is closed, as things
  // stand then, and saved once that batch and every one before it are on
  // the server, in order. A run stopped with batches in flight leaves rows
  // tagged with numbers from the saved checkpoint on: the next run asks for
  // all of them.
  bool Flush(bool last) {
    if (failed_) return false;
    if (batch_rows_ == 0 && !last && recovered_ == 0) return true;
    // The files of a set share the senders and the state file: one file's
    // batches are in flight at a time, so that each checkpoint saves the
    // others as they stand on the server.
    for (LogShipper* p : peers_) {
      if (p != this && !p->LandAll()) return Fail();
    }
    while (flights_.size() >= senders_.size()) {
      if (!Land()) return false;
    }
    auto f = std::make_unique<Flight>();
    ShippedLog next = flights_.empty() ? entry_ : flights_.back()->next;
    next.shipped_to = std::max(old_to_, front_);
    next.pending.clear();
    for (const auto& [conn, h] : held_) {
      if (h.candidate) next.pending.insert(h.offset);
    }
    for (uint64_t p : old_pending_) {
      if (p >= front_) next.pending.insert(p);
    }
    // Requests that have left their connection's place but are not in
    // this batch go with the next one.
    next.pending.insert(unflushed_.begin(), unflushed_.end());
    next.checkpoint = tag_ + 1;
    next.requests += batch_rows_ + recovered_;
    f->snapshot = state_;
    f->snapshot.logs[static_cast<size_t>(&entry_ - state_.logs.data())] = next;
    f->next = next;
    f->rows = batch_rows_;
    f->recovered = recovered_;
    f->body.swap(batch_);
    for (ClickHouseClient* c : senders_) {
      bool busy = false;
      for (const auto& other : flights_) busy = busy || other->client == c;
      if (!busy) f->client = c;
    }
    batch_.clear();
    batch_rows_ = 0;
    recovered_ = 0;
    tag_ = next.checkpoint;
    Flight* fp = f.get();
    f->thread = std::thread([this, fp] {
      if (fp->rows == 0) return;
      // Named, so that a later run can see it still at work on the server.
      std::string settings = "insert_distributed_sync=1&query_id=" + job_.query_id_prefix + std::to_string(entry_.RowId()) +
                             "-" + std::to_string(fp->next.checkpoint);
      if (!fp->client->Insert(table_, fp->body, settings)) {
        fp->error = fp->client->LastError() + " (while shipping " + entry_.file +
                    "; what went before is saved, run ship again)";
        return;
      }
      // For the tests of exactly-once: die in the one window that a timed
      // kill rarely hits, after an insert and before its checkpoint.
      static const long die_after = [] {
        const char* v = std::getenv("QXTRACE_SHIP_DIE_AFTER_INSERTS");
        return v ? std::atol(v) : 0L;
      }();
      if (die_after > 0 && inserts_.fetch_add(1) + 1 >= die_after) ::raise(SIGKILL);
    });
    flights_.push_back(std::move(f));
    if (last || g_stop) {
      while (!flights_.empty()) {
        if (!Land()) return false;
      }
      if (g_stop && !last) stopped_ = true;
    }
    return true;
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  // The oldest batch in flight: waited for; its checkpoint saved and made
  // the state's.
  bool Land() {
    Flight& f = *flights_.front();
    f.thread.join();
    std::string error = f.error;
    if (error.empty() && !f.snapshot.Save(job_.state_path, &error)) error = "cannot save: " + error;
    if (!error.empty()) {
      if (!failed_) err_ << "qxtrace: " << error << '\n';
      failed_ = true;
      while (!flights_.empty()) {
        if (flights_.front()->thread.joinable()) flights_.front()->thread.join();
        flights_.pop_front();
      }
      return false;
    }
    entry_.shipped_to = f.next.shipped_to;
    entry_.pending = f.next.pending;
    entry_.checkpoint = f.next.checkpoint;
    entry_.requests = f.next.requests;
    shipped_ += f.rows;
    recovered_landed_ += f.recovered;
    flights_.pop_front();
    return true;
  }

 public:
  ~LogShipper() {
    for (auto& f : flights_) {
      if (f->thread.joinable()) f->thread.join();
    }
  }

 private:
  struct Flight {
    std::thread thread;
    ClickHouseClient* client = nullptr;
    std::string body;
    size_t rows = 0;
    uint64_t recovered = 0;
    ShipState snapshot;
    ShippedLog next;
    std::string error;
  };

  std::vector<ClickHouseClient*> senders_;  // one per batch in flight
  const ShipJob& job_;
  const std::string& table_;
  ShipState& state_;
  ShippedLog& entry_;
  RowMapper mapper_;
  std::unordered_set<uint64_t> already_;
  std::vector<LogShipper*>& peers_;  // the shippers of the set's files
  std::ostream& err_;
  const uint64_t old_to_;
  const std::set<uint64_t> old_pending_;
  std::unordered_map<std::string, Held> held_;  // each connection's latest request
  Held prev_;                // the one it replaced, on its way to the batch
  uint64_t front_ = 0;       // just past the latest request the read has handed on
  std::set<uint64_t> unflushed_;
  std::string batch_;
  size_t batch_rows_ = 0;
  uint64_t shipped_ = 0;
  uint64_t recovered_ = 0;          // in the batch being made
  uint64_t recovered_landed_ = 0;   // in batches on the server
  std::atomic<long> inserts_{0};
  std::deque<std::unique_ptr<Flight>> flights_;  // oldest first
  uint64_t tag_;             // the checkpoint number this batch's rows carry
  bool failed_ = false;
  bool stopped_ = false;
};

// The read of one log (a rolled set: all its files as one log): the
// reader's requests go through the annotation stage to the shipper of the
// file they begin in; the requests that the reader counts as damage come
// here directly, for their places. A file with nothing to ship has no
// shipper: its requests are read for what they tell the later ones.
class SetShipper : public LogVisitor {
 public:
  // `by_file`: the shipper of each file that has one; `log_ids`: every
  // file's identity.
  SetShipper(std::unordered_map<std::string, LogShipper*> by_file, std::unordered_map<std::string, uint64_t> log_ids,
             int utc_offset_minutes)
      : target_(this), annotator_(target_, AnnotateOptions{Filters{}, utc_offset_minutes}) {
    for (const auto& [path, id] : log_ids) files_[path].log_id = id;
    for (const auto& [path, shipper] : by_file) files_[path].shipper = shipper;
  }

  bool OnFileStart(const std::string& file) override { return annotator_.OnFileStart(file); }
  bool OnConnection(const ConnectionInfo& c) override { return annotator_.OnConnection(c); }
  bool OnSession(const SessionStart& s) override {
    // A banner in one file gives the start times of its session's requests
    // in the files after it.
    for (auto& [path, file] : files_) {
      if (file.shipper) file.shipper->Mapper().OnSession(s);
    }
    return annotator_.OnSession(s);
  }
  bool OnRequest(const RequestRecord& r) override { return annotator_.OnRequest(r); }
  bool OnIncomplete(const RequestRecord& r) override { return Next(r, nullptr); }
  bool OnFileEnd(const FileStats& stats) override { return annotator_.OnFileEnd(stats); }

 private:
  // The annotated requests come back here.
  struct Target : AnnotatedVisitor {
    explicit Target(SetShipper* s) : shipper(s) {}
    bool OnRequest(const AnnotatedRequest& a) override { return shipper->Next(a.record, &a); }
    SetShipper* shipper;
  };

  bool Next(const RequestRecord& r, const AnnotatedRequest* a) {
    // Most requests come from the file and the connection of the one before.
    if (r.part != part_ || !file_) {
      part_ = r.part;
      file_ = &files_[r.part];
    }
    if (r.connection != connection_ || !conn_) {
      connection_ = r.connection;
      conn_ = &conns_[r.connection];
    }
    // Every request of the read, shipped now or not, follows its
    // connection's executions, so that one begun before keeps its key.
    uint64_t execution = 0;
    if (a && a->execution != 0) {
      if (conn_->number != a->execution) {
        conn_->number = a->execution;
        conn_->key = ExecutionKey(file_->log_id, r.offset);
      }
      execution = conn_->key;
    }
    LogShipper* to = file_->shipper;
    if (conn_->last && conn_->last != to && !conn_->last->MovedOn(r.connection)) return false;
    conn_->last = to;
    return !to || to->Next(r, a, execution);
  }

  struct File {
    LogShipper* shipper = nullptr;  // null: nothing of it to ship
    uint64_t log_id = 0;
  };
  struct Connection {
    LogShipper* last = nullptr;  // the shipper of its latest request
    uint64_t number = 0;         // the reader's number of its current execution
    uint64_t key = 0;            // and that execution's key
  };

  std::unordered_map<std::string, File> files_;  // every file of the set
  std::unordered_map<std::string, Connection> conns_;
  std::string part_, connection_;
  File* file_ = nullptr;
  Connection* conn_ = nullptr;
  Target target_;
  Annotator annotator_;
};

struct Runner {
  const ShipJob& job;
  std::ostream& out;
  std::ostream& err;
  ClickHouseClient& client;
  std::vector<ClickHouseClient*> senders;  // one per batch in flight
  ShipState& state;
  std::string host;
  std::string table;

  // The state's entry of the log at `path`: the one whose head the file
  // begins with (the longest, when a small log's entry and a later one
  // both fit); for a file now shorter than an entry's head, the entry whose
  // longest prefix that fits still matches (a log cut shorter); else a
  // fresh one. -1 with *why when another log of this run has the same head.
  long Match(const std::string& path, uint64_t size, std::vector<size_t>& taken, std::string* why) {
    long best = -1;
    uint64_t strength = 0;
    bool whole = false;
    std::string head = ReadHead(path, std::min<uint64_t>(size, kHeadBytes));
    for (size_t i = 0; i < state.logs.size(); ++i) {
      const ShippedLog& l = state.logs[i];
      if (l.head_len <= head.size()) {
        if (HeadHash(head, l.head_len) != l.log_id) continue;
        if (!whole || l.head_len > strength) best = static_cast<long>(i), strength = l.head_len, whole = true;
      } else if (!whole) {
        for (auto p = l.prefixes.rbegin(); p != l.prefixes.rend(); ++p) {
          if (p->first > head.size()) continue;
          if (HeadHash(head, p->first) == p->second && p->first > strength) {
            best = static_cast<long>(i);
            strength = p->first;
          }
          break;
        }
      }
    }
    if (best < 0) {
      ShippedLog fresh;
      fresh.head_len = head.size();
      fresh.log_id = HeadHash(head, head.size());
      for (uint64_t len = 1024; len < head.size(); len *= 2) fresh.prefixes.emplace_back(len, HeadHash(head, len));
      fresh.generation = LogGeneration(path);
      fresh.file = path;
      state.logs.push_back(fresh);
      best = static_cast<long>(state.logs.size() - 1);
    }
    for (size_t t : taken) {
      if (t == static_cast<size_t>(best)) {
        *why = "the log " + path + " begins byte for byte as another log of this run (" + state.logs[t].file +
               "): ship cannot tell them apart, so it leaves it";
        return -1;
      }
    }
    taken.push_back(static_cast<size_t>(best));
    return best;
  }

  // One file of a log to ship: what it was when the run looked at it, and
  // its shipper when it has anything new.
  struct FileRun {
    std::string path;
    ShippedLog* entry = nullptr;
    uint64_t size = 0;
    int64_t mtime = 0;
    bool at_rest = false;
    uint64_t before = 0;  // requests shipped before this run
    std::unique_ptr<LogShipper> shipper;
  };

  // Looks at one file before the read: 0 and run.shipper set when it has
  // anything new, else the exit code.
  int Prepare(FileRun& run, std::vector<LogShipper*>& peers) {
    ShippedLog& entry = *run.entry;
    const std::string& path = run.path;
    if (!StatFile(path, &run.size, &run.mtime)) {
      err << "qxtrace: cannot read the log " << path << '\n';
      return 1;
    }
    const uint64_t size = run.size;
    entry.file = path;
    // Where the log is cut shorter, ship cannot tell by place what was
    // written after the cut from what it shipped before it: it goes on
    // from the end it sees now, so nothing counts twice.
    if (size < entry.shipped_to) {
      err << "qxtrace: " << path << " is shorter than when it was shipped (" << entry.shipped_to << " bytes then, "
          << size << " now): what was shipped stays, and shipping goes on from its new end\n";
      entry.shipped_to = size;
      entry.pending.erase(entry.pending.lower_bound(size), entry.pending.end());
      entry.size = size;
      // Known from now on by what it holds now; its rows go on under a log
      // id of their own (its head may be the same 64 KiB as before the cut),
      // so that rows at the places past the cut that the old text held never
      // meet the new ones.
      std::string head = ReadHead(path, std::min<uint64_t>(size, kHeadBytes));
      const uint64_t cut[] = {entry.RowId(), size};
      entry.row_id = StableHash(std::string_view(reinterpret_cast<const char*>(cut), sizeof cut), 0x637574);
      entry.head_len = head.size();
      entry.log_id = HeadHash(head, head.size());
      entry.prefixes.clear();
      for (uint64_t len = 1024; len < head.size(); len *= 2) entry.prefixes.emplace_back(len, HeadHash(head, len));
      entry.checkpoint = 1;
    }
    run.at_rest = NowNs() - run.mtime >= static_cast<int64_t>(job.settle_s * 1e9);
    if (size == entry.size && run.mtime == entry.mtime_ns && entry.pending.empty()) {
      return 0;  // nothing new
    }

    // Rows of this log that a stopped run sent after its last checkpoint.
    std::unordered_set<uint64_t> already;
    std::string result;
    if (!client.Query("SELECT offset FROM " + table + " WHERE host = " + SqlQuote(host) +
                          " AND log_id = " + std::to_string(entry.RowId()) +
                          " AND checkpoint >= " + std::to_string(entry.checkpoint) + " FORMAT TabSeparated",
                      &result)) {
      err << "qxtrace: " << client.LastError() << '\n';
      return 3;
    }
    std::istringstream lines(result);
    for (std::string l; std::getline(lines, l);) {
      if (l.empty()) continue;
      char* end = nullptr;
      errno = 0;
      unsigned long long offset = std::strtoull(l.c_str(), &end, 10);
      if (errno || end != l.c_str() + l.size() || !std::isdigit(static_cast<unsigned char>(l[0]))) {
        err << "qxtrace: the ClickHouse server's answer for the rows of " << path << " is not a list of offsets\n";
        return 3;
      }
      already.insert(offset);
    }

    LogIdentity id;
    id.host = host;
    id.log_id = entry.RowId();
    id.file = path;
    id.generation = entry.generation;
    run.before = entry.requests;
    entry.size = std::max(entry.size, size);  // what a checkpoint during the read may claim
    run.shipper = std::make_unique<LogShipper>(senders, job, table, state, entry, std::move(id), std::move(already),
                                               peers, err);
    peers.push_back(run.shipper.get());
    return 0;
  }

  // Ships one log: a single file, or the files of a rolled set read as one
  // log, each file under its own entry of the state. 0 done, else the exit
  // code.
  int ShipSet(const std::vector<std::pair<std::string, size_t>>& files) {
    std::vector<FileRun> runs(files.size());
    std::vector<LogShipper*> peers;
    std::unordered_map<std::string, LogShipper*> by_file;
    std::unordered_map<std::string, uint64_t> log_ids;
    std::vector<std::string> paths;
    for (size_t i = 0; i < files.size(); ++i) {
      runs[i].path = files[i].first;
      runs[i].entry = &state.logs[files[i].second];
      if (int code = Prepare(runs[i], peers)) return code;
      if (runs[i].shipper) by_file[runs[i].path] = runs[i].shipper.get();
      log_ids[runs[i].path] = runs[i].entry->RowId();
      paths.push_back(runs[i].path);
    }
    if (peers.empty()) return 0;  // nothing new in any of its files

    SetShipper reader(std::move(by_file), std::move(log_ids), job.utc_offset_minutes);
    std::vector<FileStats> stats;
    std::string error;
    bool read = ReadLogs(paths, job.read, reader, &stats, &error);
    for (LogShipper* s : peers) {
      if (s->Failed()) return 3;
    }
    bool stopped = false;
    for (LogShipper* s : peers) stopped = stopped || s->Stopped();
    if (stopped) {
      for (FileRun& r : runs) {
        if (!r.shipper) continue;
        out << r.path << ": " << (r.entry->requests - r.before - r.shipper->Recovered()) << " requests shipped before the stop ("
            << r.entry->requests << " in all)\n";
      }
      return 0;
    }
    if (!read) {
      err << "qxtrace: " << error << '\n';
      return 1;
    }
    DamageCounts d;
    for (const FileStats& st : stats) d.Add(st.damage);
    for (size_t i = 0; i < runs.size(); ++i) {
      FileRun& r = runs[i];
      if (!r.shipper) continue;
      // The size seen before the read: what was added during it is read again.
      r.entry->size = r.size;
      r.entry->mtime_ns = r.mtime;
      if (!r.shipper->Finish(r.at_rest)) return 3;
      out << r.path << ": " << (r.entry->requests - r.before - r.shipper->Recovered()) << " requests shipped (" << r.entry->requests
          << " in all), " << r.shipper->Waiting() << " waiting for their end";
      // The damage is the log's: it goes with the line of its newest file.
      if (i + 1 == runs.size() && d.Total()) {
        out << "; skipped as damage: " << d.Total() << " (" << d.incomplete << " requests without their end, "
            << d.cut_lines << " cut lines, " << d.nul_runs << " NUL runs, " << d.invalid_text << " lines not text, "
            << d.foreign_lines << " lines of another program, " << d.mixed << " timings of unclear owner, "
            << d.unplaced << " timings no request could own)";
      }
      out << '\n';
    }
    return 0;
  }

  int ShipAll() {
    std::vector<size_t> taken;
    std::vector<std::pair<std::string, size_t>> work;
    bool refused = false;  // a log left out: the others go, and the exit says so
    const std::vector<std::string> logs = job.follow ? FollowedFiles(job.logs) : job.logs;
    for (const std::string& path : logs) {
      uint64_t size = 0;
      int64_t mtime = 0;
      const bool stated = StatFile(path, &size, &mtime);
      if (!stated || size == 0) {
        err << "qxtrace: cannot read the log " << path << (stated ? " (empty)" : "") << '\n';
        return 1;
      }
      std::string why;
      long e = Match(path, size, taken, &why);
      if (e < 0) {
        err << "qxtrace: " << why << '\n';
        refused = true;
        continue;
      }
      work.emplace_back(path, static_cast<size_t>(e));
    }
    // Following logs that rest costs a look at each, no more.
    bool changed = false;
    for (const auto& [path, index] : work) {
      const ShippedLog& e = state.logs[index];
      uint64_t size = 0;
      int64_t mtime = 0;
      changed = changed || !StatFile(path, &size, &mtime) || size != e.size || mtime != e.mtime_ns || !e.pending.empty();
    }
    if (!changed) return refused ? 1 : 0;
    // A rolled set goes as the reader reads it: its files as one log.
    std::vector<std::string> paths;
    std::unordered_map<std::string, size_t> entry_of;
    for (const auto& [path, index] : work) {
      paths.push_back(path);
      entry_of[path] = index;
    }
    std::vector<std::vector<std::string>> sets;
    std::string error;
    if (!paths.empty() && !LogSets(paths, &sets, &error)) {
      err << "qxtrace: " << error << '\n';
      return 1;
    }
    for (const std::vector<std::string>& set : sets) {
      if (g_stop) break;
      std::vector<std::pair<std::string, size_t>> files;
      for (const std::string& path : set) files.emplace_back(path, entry_of.at(path));
      int code = ShipSet(files);
      if (code) return code;
    }
    return refused ? 1 : 0;
  }
};

}  // namespace

std::string ThisHost() {
  char name[256] = {0};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

int RunShip(const ShipJob& job, std::ostream& out, std::ostream& err) {
  ClickHouseLogin login;
  std::string error;
  bool urls = CheckServerUrl(job.url, &error);
  for (const std::string& shard : job.target.shard_urls) urls = urls && CheckServerUrl(shard, &error);
  if (!urls || !LoadLogin(job.credentials, &login, &error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  // A log is shipped by its place in its file, and taken up again there by
  // the next run: a pipe has no place to come back to.
  if (std::find(job.logs.begin(), job.logs.end(), "-") != job.logs.end()) {
    err << "qxtrace: ship reads log files, not standard input (-): what has gone is remembered per file\n";
    return 2;
  }
  if (job.target.database.empty()) {
    err << "qxtrace: --database needs a name\n";
    return 2;
  }
  if (!CheckLogs(job.logs, &error)) {
    err << "qxtrace: " << error << '\n';
    return 1;
  }
  std::string host = job.host.empty() ? ThisHost() : job.host;
  const std::pair<const char*, const std::string*> names[] = {{"the machine's name", &host},
                                                               {"the database's name", &job.target.database}};
  for (const auto& [what, text] : names) {
    if (!ShipState::Keeps(*text)) {
      err << "qxtrace: " << what << " is not UTF-8 text: give it in UTF-8\n";
      return 2;
    }
  }
  StateLock lock;
  if (!lock.Take(job.state_path, &error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  ShipState state;
  if (!state.Load(job.state_path, &error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }
  std::string url = job.url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (state.url.empty()) {
    state.url = url;
    state.database = job.target.database;
    state.host = host;
  } else if (state.url != url || state.database != job.target.database || state.host != host) {
    err << "qxtrace: the state file " << job.state_path << " belongs to other shipping (to " << state.url
        << ", database " << state.database << ", host " << state.host
        << "): give each destination and host a state file of its own\n";
    return 2;
  }

  ClickHouseClient client(url, login);
  std::string version;
  if (!client.Version(&version)) {
    err << "qxtrace: " << client.LastError() << '\n';
    return 3;
  }
  if (!EnsureSchema(client, login, job.target, &error)) {
    err << "qxtrace: " << error << '\n';
    return 3;
  }

  // A run that was killed may have left an insert at work on the server,
  // which would still add its rows after this run had asked for them: wait
  // until the server has none of this state's inserts running, and has had
  // none for a moment (a request may still be on its way in).
  ShipJob named = job;
  named.query_id_prefix = "qxtrace-ship-" + std::to_string(StableHash(url + '\n' + job.target.database + '\n' + host, 17)) + "-";
  if (state.running) {
    std::string running;
    int quiet = 0;
    for (int i = 0; i < 600 && quiet < 4; ++i) {
      if (!client.Query("SELECT count() FROM system.processes WHERE query_id LIKE " +
                            SqlQuote(named.query_id_prefix + "%") + " FORMAT TabSeparated",
                        &running)) {
        err << "qxtrace: " << client.LastError() << '\n';
        return 3;
      }
      quiet = running == "0\n" ? quiet + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  state.running = true;
  if (!state.Save(job.state_path, &error)) {
    err << "qxtrace: " << error << '\n';
    return 2;
  }

  g_stop = false;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  struct sigaction old_int {}, old_term {};
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);

  // The server parses, sorts and writes each insert on a thread of its own:
  // with three in flight its work goes beside the reading.
  std::vector<std::unique_ptr<ClickHouseClient>> own;
  std::vector<ClickHouseClient*> senders{&client};
  for (int i = 1; i < 3; ++i) {
    own.push_back(std::make_unique<ClickHouseClient>(url, login));
    senders.push_back(own.back().get());
  }
  Runner runner{named, out, err, client, senders, state, host, SqlName(job.target.database) + ".`requests`"};
  int code = 0;
  do {
    code = runner.ShipAll();
    out.flush();
    if (code || !job.follow) break;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(job.interval_s * 1000));
    while (!g_stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (!g_stop);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  // Ended by itself: nothing of it is left at work on the server. (After a
  // failed insert the server may still be finishing it: the flag stays.)
  if (code == 0) {
    state.running = false;
    if (!state.Save(job.state_path, &error)) {
      err << "qxtrace: " << error << '\n';
      return 2;
    }
  }
  return code;
}

}  // namespace qxtrace
