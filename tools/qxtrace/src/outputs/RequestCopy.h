// The copy of an annotated request that a writer hands to its formatters.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/Annotation.h"

namespace qxtrace {

// A batch of copies is handed to the formatters when it holds this many
// requests, or this many bytes of their texts: a log of long statements
// then keeps memory flat too.
constexpr size_t kBatchRequests = 512;
constexpr size_t kBatchTextBytes = 1u << 20;

// Copies into `to` (whose strings keep their room) all of the annotation
// but what no per-request writer prints: the statement's fingerprint. That spares, per request, the copy of a text
// as long as the statement's, on the one thread that feeds the formatters.
inline void CopyForFormatting(const AnnotatedRequest& a, OwnedAnnotation& to) {
  const RequestRecord& r = a.record;
  RequestRecord& t = to.record();
  // A slot that last held a record of the same file and connection (by
  // their names tag) has their names already. The part goes with them: a
  // slot's record may go back to the reader (CopyBatch::Take), which keeps
  // a record's names while its tag is theirs.
  if (r.names_tag == 0 || t.names_tag != r.names_tag) {
    t.file = r.file;
    t.part = r.part;
    t.connection = r.connection;
  }
  t.session = r.session;
  t.seq = r.seq;
  t.line = r.line;
  t.offset = r.offset;
  t.kind = r.kind;
  t.dbi = r.dbi;
  t.text = r.text;
  t.driver_ms = r.driver_ms;
  t.total_ms = r.total_ms;
  t.start_ms = r.start_ms;
  t.start_us = r.start_us;
  t.title_kind = r.title_kind;
  t.names_tag = r.names_tag;
  t.tick_count = r.tick_count;
  t.time_of_day_us = r.time_of_day_us;
  t.rc = r.rc;
  t.db_error = r.db_error;
  t.message = r.message;
  t.error = r.error;
  t.rows = r.rows;
  t.columns = r.columns;
  t.statement = r.statement;
  t.in_flight = r.in_flight;
  to.statement.seq = a.statement.seq;
  to.statement.text = a.statement.text;
  static_cast<AnnotationFacts&>(to) = a;
}

// The bytes of a copy's texts, counted against kBatchTextBytes.
inline size_t TextBytes(const OwnedAnnotation& a) { return TextBytes(a.record()) + a.statement.text.size(); }

// Gives back the room of a copy's long texts: a reused slot would otherwise
// keep the room of the longest text it ever held.
inline void ReleaseLongTexts(OwnedAnnotation& a) {
  constexpr size_t kKeptRoom = 64 * 1024;
  RequestRecord& r = a.record();
  for (std::string* s : {&r.text, &r.message, &a.statement.text}) GiveBackRoomOver(*s, kKeptRoom);
}

// The copies of a batch on its way through a writer's formatters, each in
// a slot (a `Slot` holds the copy as `request`, and what else its writer
// keeps of it). Slots [0, used) are filled; the rest keep their room.
template <typename Slot>
struct CopyBatch {
  std::vector<Slot> slots;
  size_t used = 0;
  size_t bytes = 0;  // of the copies' texts

  // The next slot, holding a copy of `a`.
  Slot& Add(const AnnotatedRequest& a) {
    if (used == slots.size()) slots.emplace_back();
    Slot& slot = slots[used++];
    CopyForFormatting(a, slot.request);
    bytes += TextBytes(slot.request);
    return slot;
  }
  // The same for a request whose record the caller is done with (`r` holds
  // a.record): the record is not copied but exchanged for the one the slot
  // held before, which goes back to the caller with its room. A copy would
  // cost, on the one thread that feeds the formatters, as much as
  // formatting it does on theirs.
  Slot& Take(const AnnotatedRequest& a, std::unique_ptr<RequestRecord>& r) {
    if (used == slots.size()) slots.emplace_back();
    Slot& slot = slots[used++];
    OwnedAnnotation& to = slot.request;
    to.statement.seq = a.statement.seq;
    to.statement.text = a.statement.text;
    static_cast<AnnotationFacts&>(to) = a;
    to.held.swap(r);
    bytes += TextBytes(to);
    return slot;
  }
  // Whether it is to be handed to the formatters now.
  bool Full() const { return used == kBatchRequests || bytes >= kBatchTextBytes; }
  void ClearCopies() {
    for (size_t i = 0; i < used; ++i) ReleaseLongTexts(slots[i].request);
    used = 0;
    bytes = 0;
  }
};

}  // namespace qxtrace
