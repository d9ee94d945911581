// Damaged logs: what cannot be read is skipped and counted by kind, and the
// requests around it keep their figures.
#include <gtest/gtest.h>

#include <functional>

#include "LogFixture.h"

namespace qxtrace {
namespace {

using test::Banner;
using test::P;

const std::string kLog = Banner() + "\r\n" + P("A") + "CONNECT TO TRACE ODBC: (1.000 MS / 1.000 MS)" + "\r\n" +
                         P("A") + "PREPARE:" + "\r\n" + P("A") + "select 1 (0.500 MS / 1.500 MS)" + "\r\n" + P("A") +
                         "COMMIT: (0.250 MS / 1.750 MS)" + "\r\n" + P("A") + "DISCONNECT: (0.250 MS / 2.000 MS)";

std::string U16(const std::string& s) { return test::Utf16(s, false); }
const std::string kNuls(64 * 2, '\0');

struct DamageCase {
  const char* name;
  std::string bytes;                 // the whole file
  uint64_t DamageCounts::*kind;      // the count that must grow
  uint64_t count;
  uint64_t total;                    // all damage counts together
  size_t requests;                   // requests read
  double driver_ms;                  // their driver time together
};

TEST(Damage, IsSkippedCountedAndLeavesTheOtherRequestsWhole) {
  const std::string log = test::Utf16(kLog);
  size_t commit = kLog.find("\r\n" + P("A") + "COMMIT");
  const std::string before_commit = test::Utf16(kLog.substr(0, commit));
  const std::string from_commit = U16(kLog.substr(commit));
  const std::string from_commit_line = U16(kLog.substr(commit + 2));
  size_t disconnect = kLog.find("\r\n" + P("A") + "DISCONNECT");
  const DamageCase cases[] = {
      // The last request never returned: it is in flight, no damage.
      {"cut inside the last request's timing", log.substr(0, log.size() - 10), &DamageCounts::incomplete, 0, 0, 4, 1.75},
      {"cut inside a prefix", log + U16("\r\n(0000000"), &DamageCounts::cut_lines, 1, 1, 4, 2.0},
      {"half a code unit at the end", log + "(", &DamageCounts::cut_lines, 1, 1, 4, 2.0},
      {"NULs before a line", before_commit + U16("\r\n") + kNuls + from_commit_line, &DamageCounts::nul_runs, 1, 1, 4,
       2.0},
      {"NULs after the last text", log + kNuls, &DamageCounts::nul_runs, 1, 1, 4, 2.0},  // the last request whole
      // A lost write is NULs from its first character to its last: the text
      // before them on their line is whole (here a complete commit).
      {"NULs after whole text on its line", before_commit + U16(kLog.substr(commit, disconnect - commit)) + kNuls +
       U16(kLog.substr(disconnect)), &DamageCounts::nul_runs, 1, 1, 4, 2.0},
      {"an unpaired surrogate", before_commit + U16("\r\nabc") + std::string("\x00\xD8", 2) + from_commit,
       &DamageCounts::invalid_text, 1, 1, 4, 2.0},
      {"binary bytes", before_commit + std::string("\x0D\x00\x0A\x00\x01\x02\x03\x04\x1B\x00\x7F\x00", 12) + from_commit,
       &DamageCounts::invalid_text, 1, 1, 4, 2.0},
      {"a line of another program", before_commit + U16("\r\nkernel: eth0 link up") + from_commit,
       &DamageCounts::foreign_lines, 1, 1, 4, 2.0},
      {"bad UTF-8", kLog.substr(0, commit) + "\r\nabc\xC3\x28xyz" + kLog.substr(commit), &DamageCounts::invalid_text,
       1, 1, 4, 2.0},
  };
  test::TempDir dir;
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::Collected got = test::Read(dir.Write("damaged.log", c.bytes));
    ASSERT_EQ(got.files.size(), 1u);
    const DamageCounts& d = got.files[0].damage;
    EXPECT_EQ(d.*(c.kind), c.count);
    EXPECT_EQ(d.Total(), c.total);
    ASSERT_EQ(got.requests.size(), c.requests);
    double sum = 0;
    for (const auto& r : got.requests) {
      if (r.in_flight) {
        EXPECT_FALSE(r.driver_ms.shown);
        EXPECT_EQ(&r, &got.requests.back());
        continue;
      }
      EXPECT_TRUE(r.driver_ms.shown);
      sum += r.driver_ms.ms;
      EXPECT_NEAR(r.total_ms.ms, sum, 1e-9);
    }
    EXPECT_NEAR(sum, c.driver_ms, 1e-9);
  }
}

TEST(Damage, AProcessThatDiedMidRequestLeavesItOut) {
  // The first process died before the timing of its COMMIT; the next one
  // (same block address) starts a new session on the same log.
  size_t commit_end = kLog.find("COMMIT:") + 7;
  std::string log = kLog.substr(0, commit_end) + Banner() + "\r\n" + P("A") +
                    "CONNECT TO TRACE ODBC: (2.000 MS / 2.000 MS)" + "\r\n" + P("A") +
                    "DISCONNECT: (0.100 MS / 2.100 MS)";
  test::Collected got = test::ReadText(log);
  EXPECT_EQ(got.files[0].damage.incomplete, 1u);
  ASSERT_EQ(got.requests.size(), 4u);
  EXPECT_EQ(got.requests[2].kind, "CONNECT");
  EXPECT_EQ(got.requests[2].session, 2);
  EXPECT_DOUBLE_EQ(got.requests[2].start_ms, 0.0);
  EXPECT_DOUBLE_EQ(got.requests[3].start_ms, 2.0);
}

}  // namespace
}  // namespace qxtrace
