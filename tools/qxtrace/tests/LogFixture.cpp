// Test helpers for logs.
#include "LogFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace qxtrace::test {

// Pads the id with zeros to 16 digits, so "A1" gives "(00000000000000A1): ", 20 characters with
// the blank. An id may have at most 16 characters, since the subtraction is unsigned.
std::string P(const std::string& id) {
  return "(" + std::string(16 - id.size(), '0') + id + "): ";
}

// Three lines of 55 characters, each with its line break in front and none after the last.
// GoldenLogText cuts the middle line out by position, so a change of widths here must be made
// there too.
std::string Banner(const std::string& date, const std::string& time) {
  std::string rule = "/*" + std::string(51, '-') + "*/";
  std::string line = "/*                 " + date + "  " + time.substr(0, 5);
  line.resize(53, ' ');
  line += "*/";
  return "\r\n" + rule + "\r\n" + line + "\r\n" + rule;
}

// Writes little-endian units. The input must be well-formed UTF-8: the lead byte alone decides how
// many bytes are taken.
std::string Utf16(const std::string& s, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 1) cp = c;
    else if (len == 2) cp = c & 0x1F;
    else if (len == 3) cp = c & 0x0F;
    else cp = c & 0x07;
    // Each further byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    auto unit = [&](uint32_t u) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    };
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, whose upper ten bits give D83D and lower ten DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "qxtrace-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs a writable copy that ends in a NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  dir_ = made ? made : tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::string path = Path(name);
  // The unnamed stream closes at the end of this statement, so the file is complete before its
  // path is returned. Binary mode keeps NULs and line ends as given.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string Describe(const RequestRecord& r, bool with_places) {
  std::ostringstream o;
  o << r.connection << ' ' << r.session << ' ' << r.seq << ' ' << r.kind << " (" << r.dbi << ") [" << r.text << "] "
    << r.driver_ms.shown << ':' << r.driver_ms.ms << ' ' << r.total_ms.shown << ':' << r.total_ms.ms << " @"
    << r.start_ms << (r.tick_count ? " tick" : "") << " rc " << r.rc << ' ' << r.db_error << " [" << r.message
    << "] " << r.error << " rows " << r.rows << " cols " << r.columns << ' ' << r.statement;
  if (with_places) o << " at " << r.line << '+' << r.offset;
  return o.str();
}

// One text for a whole reading, so that two readings compare as strings. Without places it leaves
// out what depends on layout or encoding: lines, offsets and byte counts. The calls are not in it
// and have to be compared separately.
std::string Dump(const Collected& c, bool with_places) {
  std::ostringstream o;
  for (const auto& x : c.connections) {
    o << "C " << x.connection << ' ' << x.session << ' ' << x.dbms << ' ' << x.login << ' ' << x.dbparm << '\n';
  }
  for (const auto& s : c.sessions) o << "S " << s.connection << ' ' << s.session << ' ' << s.date_time << '\n';
  for (const auto& r : c.requests) o << Describe(r, with_places) << '\n';
  for (const auto& f : c.files) {
    const DamageCounts& d = f.damage;
    o << "F " << f.requests << ' ' << d.nul_runs << ' ' << d.invalid_text << ' ' << d.foreign_lines << ' '
      << d.cut_lines << ' ' << d.incomplete << ' ' << d.mixed;
    if (with_places) o << ' ' << f.lines << ' ' << f.encoding << ' ' << f.bytes;
    o << '\n';
  }
  return o.str();
}

void ExpectTheSameReadInChunksOfAnySize(const std::string& path) {
  ReadOptions whole;
  whole.chunk_bytes = 1u << 20;
  const std::string expected = Dump(Read(path, whole), true);
  // The smallest chunk, 16 bytes, is shorter than a single 20-character prefix, so even prefixes
  // are split between chunks.
  for (size_t chunk : {16, 64, 200, 1000, 4096}) {
    ReadOptions o;
    o.chunk_bytes = chunk;
    // Must come before the loop below, which sets jobs in the same options.
    const Collected serial = Read(path, o);
    EXPECT_EQ(Dump(serial, true), expected) << path << ", chunks of " << chunk;
    for (unsigned jobs : {2u, 3u, 8u}) {
      o.jobs = jobs;
      const Collected read = Read(path, o);
      // The same records, and the same calls in the same order as one
      // thread reading the same chunks.
      EXPECT_EQ(Dump(read, true), expected) << path << ", chunks of " << chunk << ", -j " << jobs;
      EXPECT_EQ(read.calls, serial.calls) << path << ", chunks of " << chunk << ", -j " << jobs;
    }
  }
}

// A failed read is recorded as a test failure, yet the caller still gets whatever was collected.
Collected Read(const std::string& path, ReadOptions options) {
  Collected c;
  std::string error;
  EXPECT_TRUE(ReadLogs({path}, options, c, nullptr, &error)) << error;
  return c;
}

// The log is deleted on return; the file paths in the result no longer lead anywhere.
Collected ReadText(const std::string& utf8_log) {
  TempDir dir;
  return Read(dir.Write("t.log", Utf16(utf8_log)));
}

// The line break goes in front, so the text never ends in one and Raw can continue the last line.
LogBuilder& LogBuilder::Line(const std::string& id, const std::string& body) {
  text_ += "\r\n" + P(id) + body;
  return *this;
}

// Keeps a running total for each id: 100 and then 50 for "A" end in (0.100 MS / 0.100 MS) and
// (0.050 MS / 0.150 MS).
LogBuilder& LogBuilder::Timed(const std::string& id, const std::string& body, int64_t us) {
  int64_t* total = nullptr;
  for (auto& [k, v] : cumulative_) {
    if (k == id) total = &v;
  }
  if (!total) {
    cumulative_.emplace_back(id, 0);
    total = &cumulative_.back().second;
  }
  *total += us;
  char t[80];
  // The fraction is padded to three digits because the line parser takes no timing such as "0.1
  // MS".
  std::snprintf(t, sizeof t, " (%lld.%03lld MS / %lld.%03lld MS)", static_cast<long long>(us / 1000),
                static_cast<long long>(us % 1000), static_cast<long long>(*total / 1000),
                static_cast<long long>(*total % 1000));
  return Line(id, body + t);
}

LogBuilder& LogBuilder::Statement(const std::string& id, const std::string& title, const std::string& sql,
                                  int64_t us) {
  Line(id, title + ":");
  return Timed(id, sql, us);
}

LogBuilder& LogBuilder::Raw(const std::string& text) {
  text_ += text;
  return *this;
}

std::string GoldenLogText(const std::string& block) {
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/golden/connection.golden.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_FALSE(text.empty()) << "tests/golden/connection.golden.txt is missing";
  if (!text.empty() && text.back() == '\n') text.pop_back();  // a log ends without a line end
  // Skips a line break, the 55-character rule and another line break to reach the date line.
  std::string date = Banner().substr(2 + 55 + 2, 55);
  std::string out;
  size_t pos = 0;
  // Equality is allowed so that a text ending in a line end still yields its last, empty line; the
  // break below ends the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (line == "/*{DATE AND TIME}*/") line = date;
    // Searches from the start after each replacement, so the block must not itself contain the
    // placeholder.
    for (size_t b; (b = line.find("{BLOCK}")) != std::string::npos;) line.replace(b, 7, block);
    out += line;
    if (nl == std::string::npos) break;
    out += "\r\n";
    pos = nl + 1;
  }
  return out;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An empty result means that QX_BUILD is unset or that the program or its wine script is not
// there.
std::string CrossBuildWithQxrun() {
  const char* b = std::getenv("QX_BUILD");
  std::string build = b ? b : "";
  namespace fs = std::filesystem;
  if (build.empty() || !fs::exists(build + "/bin/qxrun.exe") || !fs::exists(build + "/wine-run.sh")) return "";
  return build;
}

// The arguments reach the shell unquoted, so it splits them. Output is appended to qxrun.out,
// which keeps that of earlier runs in the same directory. Returns -1 if the shell did not exit
// normally.
int RunQxrun(const std::string& build, const TempDir& dir, const std::string& args) {
  std::string cmd = "cd '" + dir.Path("") + "' && '" + build + "/wine-run.sh' '" + build + "/bin/qxrun.exe' " + args +
                    " >>qxrun.out 2>&1 </dev/null";
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The input is the path of a file for stdin, not its text, and env stands before the program as
// shell assignments. Each call overwrites the stdout and stderr files, so both are read into the
// result at once.
Outcome Qxtrace(const TempDir& dir, const std::string& args, const std::string& input, const std::string& env,
                bool in_dir) {
  std::string out = dir.Path("stdout"), err = dir.Path("stderr");
  std::string cmd = (in_dir ? "cd '" + dir.Path("") + "' && " : std::string()) + env + " " + QXTRACE_EXE + " " +
                    args + " >" + out + " 2>" + err + " <" + input;
  int rc = std::system(cmd.c_str());
  Outcome r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

}  // namespace qxtrace::test
