// The hand-over of a read's records to the consumer's thread: in order and
// whole, a stop of the consumer reaching the reader, and the records that go
// back to the reader for reuse holding no long text's room (the memory of
// a log of long statements stays flat).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reading/DeferredVisitor.h"

namespace qxtrace {
namespace {

class Collect : public LogVisitor {
 public:
  explicit Collect(size_t stop_after = 0) : stop_after_(stop_after) {}
  bool OnSession(const SessionStart& s) override {
    seen.push_back("session " + std::to_string(s.session));
    return true;
  }
  bool OnRequest(const RequestRecord& r) override {
    seen.push_back(std::to_string(r.seq) + " " + std::to_string(r.text.size()) + " " + r.text.substr(0, 8));
    return stop_after_ == 0 || seen.size() < stop_after_;
  }
  std::vector<std::string> seen;

 private:
  size_t stop_after_;
};

std::unique_ptr<RequestRecord> Record(uint64_t seq, size_t length) {
  auto r = std::make_unique<RequestRecord>();
  r->seq = seq;
  r->text = "select '" + std::string(length, static_cast<char>('a' + seq % 26)) + "'";
  return r;
}

TEST(HandOver, RecordsArriveInOrderAndLongRoomIsNotKept) {
  Collect target;
  std::vector<std::string> expected;
  size_t most_room = 0;
  {
    DeferredVisitor deferred(target);
    for (uint64_t seq = 1; seq <= 3000; ++seq) {
      if (seq == 1500) {
        SessionStart s;
        s.session = 2;
        ASSERT_TRUE(deferred.OnSession(s));
        expected.push_back("session 2");
      }
      // Every tenth statement is a megabyte long.
      size_t length = seq % 10 == 0 ? (1u << 20) : 20;
      std::unique_ptr<RequestRecord> r = Record(seq, length);
      expected.push_back(std::to_string(seq) + " " + std::to_string(r->text.size()) + " " + r->text.substr(0, 8));
      ASSERT_TRUE(deferred.TakeRequest(r));
      ASSERT_TRUE(r);  // a record to reuse comes back
      most_room = std::max(most_room, r->text.capacity());
    }
    deferred.Flush();
  }
  EXPECT_EQ(target.seen, expected);
  EXPECT_LE(most_room, 16u << 10);
}

TEST(HandOver, AStopOfTheConsumerReachesTheReader) {
  Collect target(10);
  DeferredVisitor deferred(target);
  bool stopped = false;
  for (uint64_t seq = 1; seq <= 100000 && !stopped; ++seq) {
    std::unique_ptr<RequestRecord> r = Record(seq, 10);
    stopped = !deferred.TakeRequest(r);
    if (seq % 1000 == 0) deferred.Flush();
  }
  EXPECT_TRUE(stopped);
  deferred.Flush();
  EXPECT_EQ(target.seen.size(), 10u);
}

}  // namespace
}  // namespace qxtrace
