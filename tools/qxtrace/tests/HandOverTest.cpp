// The hand-overs between the threads of a read. The chunks' ring: pieces
// taken in order, however unevenly their work goes, never more of them out
// than the ring holds, a stop of the consumer ending every worker, and what
// a worker threw reaching the consumer in its piece's place. The records'
// hand-over to the consumer's thread: in order and whole, a stop of the
// consumer reaching the reader, and the records that go back to the reader
// for reuse holding no long text's room, nor the assembler's request slots
// (the memory of a log of long statements stays flat).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reading/DeferredVisitor.h"
#include "reading/LogReader.h"
#include "LogFixture.h"
#include "reading/OrderedRing.h"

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

struct Piece {
  uint64_t number = 0;
  uint64_t worked = 0;
};

// Fills pieces 0..count-1 in turn, counting those out of the consumer's
// hands; `work` squares a piece's number, now and then after a pause, so
// that workers overtake each other and both sides have to wait.
struct Pieces {
  explicit Pieces(uint64_t count) : count(count) {}
  bool Fill(Piece& p) {
    if (next == count) return false;
    p.number = next++;
    most_out = std::max(most_out, static_cast<size_t>(next - released.load()));
    return true;
  }
  static void Work(Piece& p) {
    if (p.number % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(p.number % 5 * 100));
    p.worked = p.number * p.number;
  }
  uint64_t count;
  uint64_t next = 0;  // filled under the ring's lock
  std::atomic<uint64_t> released{0};
  size_t most_out = 0;
};

TEST(HandOver, TheRingGivesPiecesInOrderAndHoldsNoMoreThanItsSlots) {
  for (unsigned workers : {1u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    Pieces pieces(2000);
    const size_t slots = workers + 2;
    OrderedRing<Piece> ring(
        workers, slots, [&pieces](Piece& p) { return pieces.Fill(p); }, Pieces::Work);
    uint64_t expected = 0;
    std::mt19937 random(workers);
    while (Piece* p = ring.Next()) {
      ASSERT_EQ(p->number, expected);
      ASSERT_EQ(p->worked, expected * expected);
      // A slow consumer now and then: the workers fill the ring and sleep.
      if (random() % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++expected;
      pieces.released.store(expected);
      ring.Release();
    }
    EXPECT_EQ(expected, 2000u);
    EXPECT_LE(pieces.most_out, slots);
    EXPECT_EQ(ring.Next(), nullptr);  // the end stays the end
  }
}

TEST(HandOver, TheRingStopsWithItsConsumerAndPassesOnWhatAWorkerThrew) {
  {
    // The consumer stops after a few pieces of an endless stream: the ring
    // ends with its workers asleep on a full ring or in their work.
    Pieces endless(UINT64_MAX);
    OrderedRing<Piece> ring(
        4, 6, [&endless](Piece& p) { return endless.Fill(p); }, Pieces::Work);
    for (int i = 0; i < 10; ++i) {
      ASSERT_NE(ring.Next(), nullptr);
      ring.Release();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Pieces pieces(100);
  OrderedRing<Piece> ring(
      3, 5, [&pieces](Piece& p) { return pieces.Fill(p); },
      [](Piece& p) {
        if (p.number == 42) throw std::runtime_error("piece 42");
        Pieces::Work(p);
      });
  for (uint64_t n = 0; n < 42; ++n) {
    Piece* p = ring.Next();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->number, n);
    ring.Release();
  }
  EXPECT_THROW(ring.Next(), std::runtime_error);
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

// The assembler's request slots go round too: a slot that held a statement
// of a megabyte does not keep its room for the short ones after it (with
// chunks assembled ahead, every chunk's slots would keep it).
TEST(HandOver, TheAssemblersSlotsKeepNoLongRoom) {
  std::string text = test::Banner();
  for (int i = 0; i < 200; ++i) {
    const std::string where = i % 20 == 0 ? std::string(1u << 20, 'x') : "1";
    text += "\r\n" + test::P("A01") + "PREPARE:\r\n" + test::P("A01") + "select a from t where b = '" + where +
            "' (0.010 MS / " + std::to_string(i + 1) + ".000 MS)";
  }
  test::TempDir dir;
  const std::string path = dir.Write("long.log", test::Utf16(text + "\r\n"));
  struct Room : LogVisitor {
    size_t requests = 0, most_short_room = 0;
    bool OnRequest(const RequestRecord& r) override {
      ++requests;
      if (r.text.size() < 100) most_short_room = std::max(most_short_room, r.text.capacity());
      return true;
    }
  } room;
  std::string error;
  ASSERT_TRUE(ReadLogs({path}, ReadOptions{}, room, nullptr, &error)) << error;
  EXPECT_EQ(room.requests, 200u);
  EXPECT_LE(room.most_short_room, 16u << 10);
}

}  // namespace
}  // namespace qxtrace
