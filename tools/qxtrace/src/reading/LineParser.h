// Splits decoded log text into lines and parses and classifies each on its
// own: the block prefix, the banner, on/off and rolled-log lines, the text
// that the tracing procedure appends to a request's line (the DBI name and
// the timing), a time-of-day stamp, and what the body is (a title, a result,
// a row, ...). Which request a line belongs to is left to the
// RequestAssembler, which sees the lines in order; this part needs no
// context, so chunks of a log are parsed in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "reading/Decoder.h"
#include "reading/LineBody.h"
#include "reading/LogReader.h"

namespace qxtrace {

// What the tracing procedure appends after a request's pre-call text:
// "(DBI_NAME)" and/or " (a MS / b MS)", " (a MS)" or the tick-count " (n MS)".
// The members of these two go largest first: a chunk holds a token for each
// of its lines, and their size is memory written and read again per line.
struct LineTail {
  std::string_view dbi;     // without the parentheses; empty when not shown
  int64_t first_us = 0;     // the first figure, in microseconds
  int64_t second_us = 0;    // the cumulative figure
  bool timed = false;
  bool has_second = false;
  bool tick = false;        // whole milliseconds (the tick-count form)
};

struct LineToken {
  enum class Kind : uint8_t {
    Empty,          // nothing but blanks
    Prefixed,       // "(%p): " and text
    Plain,          // text without a prefix: a continuation, or another program's line
    BannerRule,     // "/*---...---*/"
    BannerDate,     // "/*   date  time   */"
    OutputEnabled,  // "   Trace Log Output Enabled "
    OutputOff,      // "   Turning off Trace Log Output "
    Generation,     // "/*QXTRA generation=N begun=...*/" at the start of a file of a rolled log
    SlowRequests,   // "/*SlowRequestMS=N*/" after a banner: the connection writes only slow requests
    Damaged,        // skipped; counted in the chunk's damage
  };
  uint64_t prefix = 0;         // the block address, for Prefixed
  std::string_view text;       // Prefixed: after the prefix, tails removed; Plain: the line, tails removed
  std::string_view raw;        // the same with its tails
  BodyFacts facts;             // Prefixed: what its body is
  LineTail tail[2];            // tail[0] follows the text directly
  int64_t length = -1;         // " LENGTH=n" after the tail (blob read)
  int64_t time_of_day_us = kNoTimeOfDay;  // the stamp that began the body, stripped from it
  uint64_t offset = 0;         // byte offset of the line in the file
  uint64_t index = 0;          // line number within the chunk, from 0
  Kind kind = Kind::Empty;
  bool last_of_chunk = false;
  uint8_t tails = 0;           // 0, 1 or 2 (a request without text of its own continued this line)
  bool ends_cr = false;        // the line ended with "\r\n" (else "\n", or the end of the text)
};

struct ChunkTokens {
  std::unique_ptr<char[]> text;  // the decoded chunk; the tokens' views point into it
  size_t capacity = 0;
  std::vector<LineToken> lines;
  LineMarks marks;               // the decoder's, kept for their room
  DamageCounts damage;
  uint64_t line_count = 0;
};

// Decodes and tokenises one chunk of whole lines, [p, p+n) of a file at byte
// `file_offset`. `is_file_end`: the chunk ends the file (its last line may be
// cut). The chunk must begin at the beginning of a line.
void ParseChunk(Encoding e, const unsigned char* p, size_t n, uint64_t file_offset, bool is_file_end,
                ChunkTokens& out);

// The shape of the tails that a session's lines show: whether a DBI name
// comes, and which form of timing.
struct TailForm {
  enum class Timing : uint8_t { kNone, kSingle, kBoth, kTick };
  bool dbi = false;
  Timing timing = Timing::kNone;
  static TailForm Of(const LineTail& t);
  bool operator==(const TailForm& o) const { return dbi == o.dbi && timing == o.timing; }
};

// Takes from the end of `raw` only a tail of the given form (a timing of
// that form, and before it a DBI name where the form has one) into
// *tail; returns the text before it. *found: whether anything was taken.
std::string_view StripTailOfForm(std::string_view raw, const TailForm& form, LineTail* tail, bool* found);

// Parses the tails at the end of a text (exposed for tests).
// Returns the text without them and fills `tails` (0 to 2), which come in
// blank, as a new token's do: only what is found is written.
std::string_view StripTails(std::string_view text, LineTail tails[2], uint8_t* count, int64_t* length);

}  // namespace qxtrace
