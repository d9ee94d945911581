// Turns the classified lines of one log file (or of a rolled log's files fed
// as one stream), in order, into connections, sessions and requests: which
// line begins a request, which lines continue it (statement text, connect
// details, input parameters, the DBI name and timing, whether on the same
// line or on a fresh line with the connection's prefix), and which come
// after the driver call (result, described columns, fetched rows, affected
// rows). What a line is, the line parser has said; the assembler decides
// from each connection's state (its current request's phase and the field a
// plain line continues) which request the line belongs to. Requests go to
// the visitor in the order in which they began. A request whose connection
// went on before its result could be read is counted as incomplete and not
// handed on; the last one of a connection when the log ends is handed on in
// flight.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "reading/LineParser.h"
#include "reading/LogReader.h"

namespace qxtrace {

class ChunkGuess;

class RequestAssembler {
 public:
  RequestAssembler(std::string file, LogVisitor& visitor, FileStats& stats);
  ~RequestAssembler();
  // Feeds the next chunk of the file; `last` marks the file's final chunk.
  // False once the visitor has stopped the read. `guess`: the same chunk
  // assembled ahead on a parse worker from a blank state (ChunkGuess); where
  // this assembler's state comes to agree with it, the rest of the chunk is
  // taken from it instead of assembled again. The visitor sees the same
  // calls either way.
  bool Feed(const ChunkTokens& chunk, bool last, ChunkGuess* guess = nullptr);
  // Hands on everything still open. Call once, after the last chunk. False
  // when the visitor has stopped the read.
  bool Finish();
  // Whether the visitor has stopped the read.
  bool Stopped() const { return stopped_; }
  // The file whose chunks come next (a rolled set's files come one after
  // another): the requests that begin in it say so.
  void SetPart(const std::string& part) {
    part_ = part;
    ++part_serial_;
  }

 private:
  // What a line without a prefix continues: a statement (or a request's
  // arguments), a result's message, a value (of a fetched row or a bound
  // parameter), a DBParm text, the parameter types of a procedure call.
  enum class Field : uint8_t { None, Text, Message, Row, DbParm, Rpc };
  enum class SingleMode : uint8_t { Unknown, Request, Cumulative };
  struct Pending;
  struct Conn;
  struct Snapshot;
  friend class ChunkGuess;

  void FeedLine(const LineToken& t, bool last);
  // The chunk's lines from `next` on, and its end.
  bool FeedFrom(const ChunkTokens& chunk, size_t next, bool last);
  void EndChunk(const ChunkTokens& chunk);
  // The side of a chunk assembled ahead (ChunkGuess.cpp): this state as an
  // image, whether this state agrees with one (the one comparison), and
  // taking the guess's events and state over.
  void TakeSnapshot(Snapshot& s) const;
  bool Agrees(const Snapshot& s, const ChunkGuess& g) const;
  bool Adopt(ChunkGuess& g, const Snapshot& s, const ChunkTokens& chunk);
  // Back to the state before any line, keeping the requests' room.
  void Clear();

  void OnPrefixed(const LineToken& t, uint64_t line);
  void OnPlain(const LineToken& t, bool file_last);
  // A statement's line with only a tail of its session's form taken off.
  static LineToken AsStatementLine(const LineToken& t, const Conn& c);
  static void LearnForm(Conn& c, const LineTail& tail);
  Conn& ConnOf(uint64_t prefix);
  Pending* Start(Conn& c, uint64_t line, const LineToken& t);
  void ApplyTails(Conn& c, Pending* p, const LineToken& t, uint64_t line);
  void ApplyTail(Conn& c, Pending* p, const LineTail& tail);
  static bool Completes(const Pending& p, const LineTail& tail);
  void ApplySingleFigure(Conn& c, Pending* p, int64_t us);
  void DecideSingle(Conn& c, SingleMode mode);
  void Close(Conn& c, Pending* p);
  // Whether the request's line had to end with a DBI name or timing, so
  // that one without them was cut off.
  bool NeedsTail(const Conn& c, const Pending& p) const;
  // A request returned: without a tail of its own, it shows its session's
  // form.
  static void Returned(Conn& c, Pending& p);
  static void ShowsNoTails(Conn& c);
  void SetAside(Conn& c);
  Pending* Claimant(Conn& c, const LineTail& tail, bool* ambiguous);
  void NoteWriter(Conn& c, const LineTail& tail, uint64_t line);
  void Drain(bool force_all);
  void Emit(Pending* p);
  // A slot going back for the next request, without a long text's room:
  // the slots of every chunk assembled ahead would keep it too.
  void Recycle(Pending* p);
  // Names a record by this file and part and the connection `hex`, unless
  // its tag says it is so named already.
  void Name(RequestRecord& r, uint64_t tag, const std::string& hex) const;

  std::string file_;
  std::string part_;
  uint64_t part_serial_ = 0;      // SetPart calls so far: a connection's names tag is for one part
  LogVisitor& visitor_;
  FileStats& stats_;
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_;
  Conn* last_conn_ = nullptr;     // the connection of the last prefixed line
  Conn* last_owner_ = nullptr;    // whose line a plain line may continue
  bool banner_pending_ = false;
  bool stopped_ = false;          // the visitor stopped the read
  bool slow_pending_ = false;     // a "/*SlowRequestMS=N*/" line for the banner's connection
  bool prev_cr_ = false;          // the line before ended with "\r\n"
  bool file_tails_ = false;       // the file has shown a DBI name or timing
  std::string blank_lines_;       // the line breaks (and blanks) of empty lines since the last other line
  std::string banner_date_;
  uint64_t banner_line_ = 0;
  uint64_t line_base_ = 0;
  uint64_t starts_ = 0;           // requests begun so far: a guess takes its snapshots after a few
  uint64_t writers_read_ = 0;     // times a connection's writers decided something
  ChunkGuess* guess_ = nullptr;   // set where this assembler is a guess's, assembling ahead
  std::deque<Pending*> order_;    // requests not yet handed on, in order of beginning
  std::unique_ptr<RequestRecord> replayed_;  // what a guess's copies are handed on in
  std::vector<std::unique_ptr<Pending>> free_;
};

}  // namespace qxtrace
