// Hands a read's records to a visitor on a thread of its own, in order, in
// batches: with -j the consumer's work (the summary, an export) then runs
// beside the assembling of requests instead of after it. Record slots are
// reused, so the steady state allocates nothing. When the target stops the
// read, the calls of the reading thread return false from then on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reading/LogReader.h"

namespace qxtrace {

class DeferredVisitor : public LogVisitor {
 public:
  explicit DeferredVisitor(LogVisitor& target);
  ~DeferredVisitor() override;  // delivers what is left and joins the thread
  bool OnFileStart(const std::string& file) override;
  bool OnConnection(const ConnectionInfo& c) override;
  bool OnSession(const SessionStart& s) override;
  bool OnRequest(const RequestRecord& r) override;
  bool OnIncomplete(const RequestRecord& r) override;
  bool OnFileEnd(const FileStats& stats) override;
  // Waits until everything handed on so far has been delivered.
  void Flush();

 private:
  enum class Kind : uint8_t { FileStart, Connection, Session, Request, Incomplete, FileEnd };
  struct Event {
    Kind kind = Kind::Request;
    RequestRecord request;
    ConnectionInfo connection;
    SessionStart session;
    FileStats stats;
    std::string file;
  };
  struct Batch {
    std::vector<Event> events;
    size_t used = 0;
  };
  static constexpr size_t kBatchEvents = 1024;
  static constexpr size_t kBatchesInFlight = 4;

  Event& Next(Kind kind);
  void Send();
  void Deliver();

  LogVisitor& target_;
  std::unique_ptr<Batch> filling_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> full_;
  std::vector<std::unique_ptr<Batch>> free_;
  size_t delivering_ = 0;
  bool stop_ = false;
  std::atomic<bool> target_stopped_{false};
  std::thread thread_;
};

}  // namespace qxtrace
