// Test helpers: logs written from readable text (UTF-16 LE like the module
// writes them, or another encoding), read back into their records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reading/LogReader.h"

namespace qxtrace::test {

// "(0000000000000A01): " for a short connection name like "A01".
std::string P(const std::string& id);
// The three banner lines, each starting with its "\r\n".
std::string Banner(const std::string& date = "12/24/2026", const std::string& time = "03:11:05");

// UTF-8 text as the bytes of a log.
std::string Utf16(const std::string& utf8, bool bom = true);

// A temporary folder for one test, removed with it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string dir_;
};

struct Collected : LogVisitor {
  std::vector<RequestRecord> requests;
  std::vector<SessionStart> sessions;
  std::vector<ConnectionInfo> connections;
  std::vector<FileStats> files;
  // The calls in the order made (C, S, R, I for an incomplete request, with
  // its line): two reads that make the same calls in the same order have
  // the same calls and lists.
  std::string calls;
  bool OnConnection(const ConnectionInfo& c) override {
    connections.push_back(c);
    calls += 'C';
    return true;
  }
  bool OnSession(const SessionStart& s) override {
    sessions.push_back(s);
    calls += 'S';
    return true;
  }
  bool OnRequest(const RequestRecord& r) override {
    requests.push_back(r);
    calls += 'R';
    return true;
  }
  bool OnIncomplete(const RequestRecord& r) override {
    calls += 'I' + std::to_string(r.line) + ' ';
    return true;
  }
  bool OnFileEnd(const FileStats& f) override {
    files.push_back(f);
    return true;
  }
};

// One request's record on one line, for comparing reads; `with_places`
// adds its line and offset.
std::string Describe(const RequestRecord& r, bool with_places);

// Reads one log file; fails the test when the read fails.
Collected Read(const std::string& path, ReadOptions options = {});
// Everything a read gave, as text, for comparing two reads; `with_places`
// adds lines, offsets and the files' sizes.
std::string Dump(const Collected& c, bool with_places);
// Fails the test where reading the log in chunks of a few lines to a few
// kilobytes (so that chunks begin inside statements, connects, banners and
// lines of several writers), with one thread or several, gives other
// records than one read of the whole log, or where several threads make
// other calls, or in another order, than one.
void ExpectTheSameReadInChunksOfAnySize(const std::string& path);
// Writes text as a UTF-16 log with BOM in a fresh folder and reads it.
Collected ReadText(const std::string& utf8_log);

// Writes a log line by line, keeping each connection's cumulative time.
class LogBuilder {
 public:
  LogBuilder() : text_(Banner()) {}
  LogBuilder& Line(const std::string& id, const std::string& body);
  // body, then " (a MS / b MS)" with us microseconds added to the connection.
  LogBuilder& Timed(const std::string& id, const std::string& body, int64_t us);
  // A statement request: "TITLE:" then the text with its timing.
  LogBuilder& Statement(const std::string& id, const std::string& title, const std::string& sql, int64_t us);
  LogBuilder& Raw(const std::string& text);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::pair<std::string, int64_t>> cumulative_;
};

// A run of the qxtrace program with its output and messages kept in `dir`.
struct Outcome {
  int status = -1;
  std::string out, err;
};
// `input`: what it reads as standard input; `env`: assignments for its
// environment ("A=1 B=2"); `in_dir`: run it in the folder, so that names in
// `args` are the folder's.
Outcome Qxtrace(const TempDir& dir, const std::string& args, const std::string& input = "/dev/null",
                const std::string& env = "", bool in_dir = false);
// The whole content of a file.
std::string Slurp(const std::string& path);

// The cross build that QX_BUILD names, when it has qxrun.exe and its Wine
// runner; empty otherwise (the tests that need it then skip).
std::string CrossBuildWithQxrun();
// Runs qxrun.exe of that build in `dir` through Wine, its output appended to
// dir/qxrun.out; gives qxrun's exit status (-1 when it did not exit).
int RunQxrun(const std::string& build, const TempDir& dir, const std::string& args);

// The golden log of the trace module's own tests, as a log file would hold it.
std::string GoldenLogText(const std::string& block = "00000000DEADBEEF");

}  // namespace qxtrace::test
