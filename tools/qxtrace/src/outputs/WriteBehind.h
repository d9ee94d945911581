// Writing behind the formatting: the writers of one record per request
// hand their text over in pieces of about a megabyte, and a thread of its
// own writes them to the output in order. The OTLP export's text is nearly
// five times the log's size, and its copy into the page cache took as long
// as reading and formatting together: on one thread the two ran one after
// the other, here they overlap. The pieces are swapped, never copied, and
// at most a few are in flight, so memory stays flat.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "outputs/TextBuffer.h"

namespace qxtrace {

// The size of the pieces handed over: each hand-over wakes the writing
// thread, which a piece of a megabyte keeps rare.
constexpr size_t kWriteBehindBytes = 1u << 20;

class WriteBehind {
 public:
  explicit WriteBehind(std::ostream& out);
  // Waits until everything handed over is written.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Takes the text to be written and gives `text` back empty (a free
  // piece's room kept); waits while too many pieces are in flight. False
  // once a write has failed: the output is incomplete, the caller stops.
  bool Write(TextBuffer& text);
  // Waits until every piece handed over is written; false when any write
  // failed. The output stream is the caller's again after it.
  bool Finish();

 private:
  void Work();

  std::ostream& out_;
  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<TextBuffer> queue_;   // handed over, oldest first
  std::vector<TextBuffer> free_;   // written, their room kept
  bool writing_ = false;           // the thread holds a piece out of the queue
  bool failed_ = false;
  bool stop_ = false;
  std::thread thread_;             // last: it starts once the rest is made
};

}  // namespace qxtrace
