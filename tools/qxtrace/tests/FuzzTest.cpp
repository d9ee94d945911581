// The reader against damaged logs: seeded mutations of logs that the module
// wrote (cut, duplicated, inserted bytes of odd and even count, swapped
// chunks, NULs, another encoding). Whatever the damage, the read ends, gives
// the same records with one thread as with several, keeps every request that
// ended before the damage, and counts what it skipped. A short run is one of
// the default tests; tools/qxtrace/tests/fuzz.sh runs a long one
// (QX_FUZZ_COUNT cases per log from QX_FUZZ_SEED, over the logs of
// QX_FUZZ_CORPUS too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "LogFixture.h"
#include "reading/LineParser.h"

namespace fs = std::filesystem;

namespace qxtrace {
namespace {

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The UTF-16 LE bytes of a log (after its mark) as UTF-8.
std::string ToUtf8(const std::string& bytes) {
  std::string out;
  for (size_t i = (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') ? 2 : 0; i + 1 < bytes.size();
       i += 2) {
    uint32_t c = uint8_t(bytes[i]) | uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t d = uint8_t(bytes[i + 2]) | uint32_t(uint8_t(bytes[i + 3])) << 8;
      c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
      i += 2;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The connections whose lines the log holds, as the line parser sees them.
std::set<std::string> Prefixes(const std::string& bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  EncodingGuess g = GuessEncoding(p, bytes.size());
  ChunkTokens tokens;
  ParseChunk(g.encoding, p + g.bom_bytes, bytes.size() - g.bom_bytes, g.bom_bytes, true, tokens);
  std::set<std::string> out;
  for (const LineToken& t : tokens.lines) {
    if (t.kind != LineToken::Kind::Prefixed) continue;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(t.prefix));
    out.insert(hex);
  }
  return out;
}

struct Mutation {
  std::string bytes;
  size_t first_changed;  // no byte before it differs from the log's
  std::string what;
};

Mutation Mutate(const std::string& log, std::mt19937_64& rng) {
  auto pick = [&rng](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  Mutation m{log, log.size(), ""};
  int steps = 1 + int(pick(3));
  for (int s = 0; s < steps; ++s) {
    std::string& b = m.bytes;
    size_t at = pick(b.size() + 1);
    size_t len = 1 + pick(std::min<size_t>(b.size() / 4 + 1, 600));
    size_t changed = at;
    switch (pick(7)) {
      case 0:  // cut short, at an odd or even byte
        b.resize(at);
        m.what += " cut@" + std::to_string(at);
        break;
      case 1: {  // a piece written twice
        size_t from = pick(b.size());
        std::string piece = b.substr(from, len);
        b.insert(at, piece);
        m.what += " dup" + std::to_string(piece.size()) + "@" + std::to_string(at);
        break;
      }
      case 2: {  // bytes of another writer, an odd or even count
        std::string junk;
        for (size_t i = 0; i < len % 9 + 1; ++i) junk += char(rng());
        b.insert(at, junk);
        m.what += " ins" + std::to_string(junk.size()) + "@" + std::to_string(at);
        break;
      }
      case 3: {  // two pieces swapped
        if (b.size() < 4) break;
        size_t a = pick(b.size() / 2), n = std::min(len, b.size() / 2 - a);
        size_t c = b.size() / 2 + pick(b.size() / 2 - n + 1);
        std::string x = b.substr(a, n), y = b.substr(c, n);
        b.replace(c, n, x);
        b.replace(a, n, y);
        changed = a;
        m.what += " swap" + std::to_string(n) + "@" + std::to_string(a) + "," + std::to_string(c);
        break;
      }
      case 4:  // a run of NULs over the text (a crash, a preallocated file)
        b.replace(at, std::min(len, b.size() - at), std::min(len, b.size() - at), '\0');
        m.what += " nul" + std::to_string(len) + "@" + std::to_string(at);
        break;
      case 5:  // NULs inserted
        b.insert(at, std::string(len, '\0'));
        m.what += " nuls" + std::to_string(len) + "@" + std::to_string(at);
        break;
      case 6:  // a byte flipped
        if (at < b.size()) b[at] = char(b[at] ^ (1 << pick(8)));
        m.what += " flip@" + std::to_string(at);
        break;
    }
    m.first_changed = std::min(m.first_changed, changed);
  }
  return m;
}

// The logs the module wrote: its golden log, those of QX_FUZZ_CORPUS, and
// two connections of one log whose texts, DBI names and timings went on
// fresh lines between each other's.
std::vector<std::string> Corpus(const test::TempDir& dir) {
  const std::string a = test::P("A"), b = test::P("B");
  std::string shared = test::Banner() + "\r\n" + a + "PREPARE:" + "\r\n" + a + "select 'aaaa" + "\r\n" + b +
                       "COMMIT: (0.100 MS / 0.100 MS)" + "\r\n" + a + "bbbb' from t" + "\r\n" + b +
                       "PREPARE:" + "\r\n" + b + "select 2 (0.100 MS / 0.200 MS)" + "\r\n" + a + "(DBI_PREPARE)" +
                       "\r\n" + a + " (0.134 MS / 21.649 MS)" + "\r\n" + a +
                       "FETCH NEXT:(DBI_FETCHNEXT) (0.010 MS / 21.659 MS)" + "\r\n" + a + "\tV=xxxx" + "\r\n" + b +
                       "*** ERROR -1 ***(rc 1) : no such table: t2" + "\r\n" + a +
                       "COMMIT:(DBI_COMMIT) (0.020 MS / 21.679 MS)";
  std::vector<std::string> logs{dir.Write("golden.log", test::Utf16(test::GoldenLogText())),
                                dir.Write("shared.log", test::Utf16(shared))};
  if (const char* folder = std::getenv("QX_FUZZ_CORPUS")) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.path().extension() == ".log") logs.push_back(e.path().string());
    }
    std::sort(logs.begin() + 2, logs.end());
  }
  return logs;
}

TEST(Fuzz, DamagedLogsReadTheSameAtEveryJobCountAndLoseNothingBeforeTheDamage) {
  const uint64_t count = EnvNumber("QX_FUZZ_COUNT", 400);
  const uint64_t seed = EnvNumber("QX_FUZZ_SEED", 1);
  test::TempDir dir;
  std::vector<std::string> corpus = Corpus(dir);
  ReadOptions one, many;
  many.jobs = 3;

  for (const std::string& path : corpus) {
    const std::string log = Bytes(path);
    test::Collected original = test::Read(path, one);
    // Another encoding of the same log is the same log.
    {
      test::Collected utf8 = test::Read(dir.Write("utf8.log", "\xEF\xBB\xBF" + ToUtf8(log)), one);
      EXPECT_EQ(Dump(utf8, false), Dump(original, false)) << path;
    }
    for (uint64_t k = 0; k < count; ++k) {
      std::mt19937_64 rng(seed * 1000003 + k);
      // Chunks of a few lines to a few hundred: chunk edges fall everywhere,
      // and each chunk's requests are assembled ahead from a blank state.
      one.chunk_bytes = many.chunk_bytes = size_t(96) << (k % 7);
      Mutation m = Mutate(log, rng);
      SCOPED_TRACE(path + " case " + std::to_string(k) + " seed " + std::to_string(seed) + ":" + m.what);
      std::string damaged = dir.Write("damaged.log", m.bytes);
      test::Collected a, b;
      std::string error_a, error_b;
      bool read_a = ReadLogs({damaged}, one, a, nullptr, &error_a);
      bool read_b = ReadLogs({damaged}, many, b, nullptr, &error_b);
      ASSERT_EQ(read_a, read_b) << error_a << " / " << error_b;
      if (!read_a) continue;  // refused as a whole (no line of a log left): said, not a crash
      ASSERT_EQ(Dump(a, true), Dump(b, true));
      ASSERT_EQ(a.calls, b.calls);

      // A request is read as it was when its connection's next request, and
      // the one after it, began before the first changed byte: all its lines
      // and the whole line that ends it lie before the damage.
      std::map<std::string, std::vector<const RequestRecord*>> by_connection;
      for (const auto& r : original.requests) by_connection[r.connection].push_back(&r);
      std::multiset<std::string> kept;
      for (const auto& r : a.requests) kept.insert(test::Describe(r, true));
      bool lost = false;
      for (const auto& [connection, list] : by_connection) {
        for (size_t i = 0; i + 2 < list.size(); ++i) {
          if (list[i + 2]->offset >= m.first_changed) break;
          if (kept.count(test::Describe(*list[i], true)) == 1) continue;
          ADD_FAILURE() << "lost: " << test::Describe(*list[i], true);
          lost = true;
        }
      }
      if (lost) ADD_FAILURE() << "read before:\n" << Dump(original, true) << "read after:\n" << Dump(a, true);
      // Every connection that has a whole line in the log has a request in
      // the read, or what it lost is counted as damage.
      const FileStats& stats = a.files.at(0);
      if (stats.damage.Total() == 0) {
        std::set<std::string> read;
        for (const auto& r : a.requests) read.insert(r.connection);
        for (const std::string& prefix : Prefixes(m.bytes)) {
          EXPECT_EQ(read.count(prefix), 1u) << "the lines of " << prefix << " were dropped uncounted";
        }
      }
      uint64_t lines = stats.lines;
      for (const auto& r : a.requests) {
        EXPECT_GE(r.line, 1u);
        EXPECT_LE(r.line, lines);
      }
    }
  }
}

// Chunks assembled ahead on the parse workers are taken only where they
// give what reading in order gives: at every chunk size (down to a line or
// two, so that chunks begin inside statements, connects, banners and lines
// of several writers) and job count, each log reads the same.
TEST(Fuzz, EveryChunkSizeAndJobCountReadsALogTheSame) {
  test::TempDir dir;
  for (const std::string& path : Corpus(dir)) test::ExpectTheSameReadInChunksOfAnySize(path);
}

// Where the state at a chunk's first requests does not reach back (plain
// requests with both figures), the chunks assembled ahead are taken; where it
// does (single figures, which add up from the session's start), none is.
TEST(Fuzz, ChunksAssembledAheadAreTakenWhereTheyAgreeOnly) {
  test::TempDir dir;
  auto log = [](bool both_figures) {
    const std::string a = test::P("A");
    std::string text = test::Banner();
    int64_t total_us = 0;
    for (int i = 0; i < 400; ++i) {
      const int64_t us = 100 + 100 * (i % 2);  // falls every other request: each figure is the request's time
      total_us += us;
      char figures[64];
      if (both_figures) {
        std::snprintf(figures, sizeof figures, " (0.%03d MS / %lld.%03lld MS)", int(us), (long long)(total_us / 1000),
                      (long long)(total_us % 1000));
      } else {
        std::snprintf(figures, sizeof figures, " (0.%03d MS)", int(us));
      }
      text += "\r\n" + a + "PREPARE:" + "\r\n" + a + "select " + std::to_string(i) + " from t" + figures;
    }
    return test::Utf16(text);
  };
  for (bool both : {true, false}) {
    const std::string path = dir.Write(both ? "both.log" : "single.log", log(both));
    ReadOptions serial;
    serial.chunk_bytes = 1024;
    ReadOptions ahead = serial;
    ahead.jobs = 3;
    ReadOptions::GuessCounts counts;
    ahead.guess_counts = &counts;
    EXPECT_EQ(Dump(test::Read(path, ahead), true), Dump(test::Read(path, serial), true));
    EXPECT_GT(counts.adopted + counts.refused, 10u);
    if (both) {
      EXPECT_GT(counts.adopted, counts.refused) << counts.refused << " refused";
    } else {
      EXPECT_LE(counts.adopted, 1u) << "only the first chunk, where both begin blank";
      EXPECT_GT(counts.refused, 10u);
    }
  }
}

// A log rolled at any line start into a set of files, given in any order,
// reads as the log it was: no request lost, split or counted twice.
TEST(Fuzz, ALogRolledAtAnyLineReadsAsOneLog) {
  const uint64_t count = EnvNumber("QX_FUZZ_COUNT", 400) / 4 + 1;
  const uint64_t seed = EnvNumber("QX_FUZZ_SEED", 1);
  test::TempDir dir;
  for (const std::string& path : Corpus(dir)) {
    const std::string log = Bytes(path);
    if (log.compare(0, 2, "\xFF\xFE") != 0) continue;  // the module writes its sets in UTF-16 with the mark
    const std::string text = log.substr(2);
    std::vector<size_t> starts;  // where a line's "\r\n" begins
    for (size_t i = 0; i + 3 < text.size(); i += 2) {
      if (text.compare(i, 4, std::string("\r\0\n\0", 4)) == 0) starts.push_back(i);
    }
    if (starts.size() < 3) continue;
    ReadOptions o;
    o.chunk_bytes = 4096;
    const std::string whole = Dump(test::Read(path, o), false);
    for (uint64_t k = 0; k < count; ++k) {
      std::mt19937_64 rng(seed * 7919 + k);
      std::vector<size_t> cuts{0};
      for (int n = 1 + int(rng() % 3); n > 0; --n) cuts.push_back(starts[1 + rng() % (starts.size() - 1)]);
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      cuts.push_back(text.size());
      test::TempDir set;
      std::vector<std::string> files;
      for (size_t f = 0; f + 1 < cuts.size(); ++f) {
        std::string generation = "\r\n/*QXTRA generation=" + std::to_string(40 + f) +
                                 " begun=2026-12-25T01:47:12.345678Z*/";
        files.push_back(set.Write("part" + std::to_string(rng() % 1000) + "-" + std::to_string(f) + ".log",
                                  "\xFF\xFE" + test::Utf16(generation, false) +
                                      text.substr(cuts[f], cuts[f + 1] - cuts[f])));
      }
      std::shuffle(files.begin(), files.end(), rng);
      SCOPED_TRACE(path + " rolled case " + std::to_string(k) + " seed " + std::to_string(seed));
      for (unsigned jobs : {1u, 3u}) {
        o.jobs = jobs;
        test::Collected got;
        std::string error;
        ASSERT_TRUE(ReadLogs(files, o, got, nullptr, &error)) << error;
        ASSERT_EQ(got.files.size(), 1u);
        EXPECT_EQ(Dump(got, false), whole);
      }
    }
  }
}

}  // namespace
}  // namespace qxtrace
