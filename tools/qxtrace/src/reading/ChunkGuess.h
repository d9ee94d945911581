// A chunk's requests assembled ahead, on the parse worker that parsed it.
//
// Assembling runs in log order on one thread, and at -j that thread bounds
// the read. But the assembler's state rarely reaches far back: a few lines
// into a chunk, an assembler that began at the chunk from a blank state is
// most often in the same state as the one that read the log up to there, but
// for counters it can shift (sequence and session numbers, line numbers) and
// the connections it has not met. A guess assembles its chunk so while the
// chunk waits for its turn, records what it hands on (sessions, connections,
// requests, incompletes), and takes images of its state after the first few
// requests begin. In its turn, the reading assembler reads the chunk's lines
// up to an image, compares, and where the two agree hands on the guess's
// records from there (shifted) and goes on from the guess's state; where no
// image agrees it reads the chunk itself, as without a guess. A log whose
// state never agrees (a session timed by single figures, that add up) is
// read slower, never otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "reading/AssemblerState.h"
#include "reading/LogReader.h"
#include "reading/RequestAssembler.h"

namespace qxtrace {

// What a guess's assembler handed on, in order, with the connection of each.
class ChunkEvents : public LogVisitor {
 public:
  struct Event {
    enum class Kind : uint8_t { kSession, kConnection, kRequest, kIncomplete };
    Kind kind = Kind::kRequest;
    // A connection's announce before its first request, which the reading
    // assembler makes only where it has not announced the connection yet
    // (a connect's details are announced every time).
    bool announce_only = false;
    uint64_t prefix = 0;
    size_t index = 0;  // in the list of its kind
  };
  // The connection (and for a connection, whether an announce only) of the
  // next call.
  void From(uint64_t prefix, bool announce_only) {
    prefix_ = prefix;
    announce_only_ = announce_only;
  }
  void Clear();

  bool OnSession(const SessionStart& s) override;
  bool OnConnection(const ConnectionInfo& c) override;
  bool OnRequest(const RequestRecord& r) override;
  bool OnIncomplete(const RequestRecord& r) override;

  std::vector<Event> events;
  std::vector<SessionStart> sessions;
  std::vector<ConnectionInfo> infos;
  // The records handed on, packed: their numbers side by side, and their
  // texts one after another in `texts`. Moving a record from core to core
  // costs more than assembling it: the assembler's records stay on the
  // worker's core, and the reading thread reads the packed ones in order,
  // as one stream, into a record of its own. The file, part and
  // connection are the guess's own.
  struct Packed {
    int session;
    uint64_t seq, line, offset;
    RequestKind title_kind;
    OptionalMs driver_ms, total_ms;
    int64_t start_us, time_of_day_us;  // start_ms is start_us / 1000.0
    int32_t rc, db_error;
    int64_t rows, columns;
    bool tick_count, error, statement, in_flight;
    uint32_t kind_bytes, dbi_bytes, text_bytes, message_bytes;  // their texts, in this order
    size_t texts_at;
  };
  static void Pack(const RequestRecord& r, Packed& p, std::string& texts);
  // The record's file, part, connection and names tag are left as they are.
  static void Unpack(const Packed& p, const std::string& texts, RequestRecord& r);
  std::vector<Packed> requests;
  std::string texts;
  std::vector<RequestRecord> incompletes;

 private:
  void Push(Event::Kind kind, size_t index);
  uint64_t prefix_ = 0;
  bool announce_only_ = false;
};

class ChunkGuess {
 public:
  // A guess for chunks of the part that `reader` is reading.
  explicit ChunkGuess(const RequestAssembler& reader);
  ChunkGuess(const ChunkGuess&) = delete;
  ChunkGuess& operator=(const ChunkGuess&) = delete;

  // On a parse worker: assembles the chunk from a blank state. `last`: as
  // for RequestAssembler::Feed.
  void Assemble(const ChunkTokens& chunk, bool last);
  // Whether the reading assembler took the chunk from this guess.
  bool adopted = false;

 private:
  friend class RequestAssembler;
  // Snapshots are taken after the line that began the request numbered here
  // of the chunk: early, where the reading assembler has little to redo.
  static bool SnapshotAt(uint64_t starts) { return starts <= 4 || (starts <= 64 && (starts & (starts - 1)) == 0); }
  void Offer(size_t pos);
  void From(uint64_t prefix, bool announce_only) { events_.From(prefix, announce_only); }
  const std::vector<RequestAssembler::Snapshot>& Snapshots() const { return snapshots_; }
  // The guess's timings noted by writer (Conn::NoteWriterEnd), in order: a
  // connection met before the chunk knows writers the guess does not, and
  // notes the same timings on top of them.
  struct WriterNote {
    uint64_t prefix;
    int64_t before, us;
    uint64_t line;
  };
  void NotedWriter(uint64_t prefix, int64_t before, int64_t us, uint64_t line) {
    writer_notes_.push_back({prefix, before, us, line});
  }
  std::vector<WriterNote> writer_notes_;

  FileStats stats_;
  ChunkEvents events_;
  RequestAssembler assembler_;
  std::vector<RequestAssembler::Snapshot> snapshots_;
};

}  // namespace qxtrace
