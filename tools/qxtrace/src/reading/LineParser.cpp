// Line splitting and context-free line parsing of decoded log text.
#include "reading/LineParser.h"

#include <cstring>
#include <utility>

#include "reading/CivilTime.h"
#include "reading/FixedText.h"
#include "reading/Vocabulary.h"

// The parsers of a line's parts run on nearly every line: they are inlined
// into the line loop, so that what they find stays in registers instead of
// going out through pointers and coming back, and a line costs no call;
// what is rare is kept out of the loop.
#if defined(__GNUC__)
#define QXTRACE_INLINE inline __attribute__((always_inline))
#define QXTRACE_NOINLINE __attribute__((noinline))
#else
#define QXTRACE_INLINE inline
#define QXTRACE_NOINLINE
#endif

namespace qxtrace {

namespace {

constexpr size_t kPrefixLength = 20;  // "(" 16 hex digits "): "

// A new token is a copy of this one: a few vector moves, where making one
// afresh zeroes it with a string instruction that is slow to start.
const LineToken kBlankToken{};

// The value of each byte as a hexadecimal digit, -1 where it is none: one
// load per digit of a prefix, which every line of a log has.
struct HexDigits {
  int8_t value[256];
  constexpr HexDigits() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) value['A' + i] = value['a' + i] = static_cast<int8_t>(10 + i);
  }
};
constexpr HexDigits kHex;

// How many bytes from s on are printable ASCII (0x20 to 0x7F). Eight at a
// time: a byte below 0x20 borrows in the subtraction and one above 0x7F has
// its top bit, so the lowest flagged byte is the first that is not (a
// borrow only flags bytes above it). The lowest flagged byte is the first
// in memory on a little-endian machine, which the reader is built for.
size_t PrintableRun(const char* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, s + i, 8);
    uint64_t flagged = ((v - 0x2020202020202020ull) | v) & 0x8080808080808080ull;
    if (flagged) {
#if defined(__GNUC__)
      return i + (static_cast<size_t>(__builtin_ctzll(flagged)) >> 3);
#else
      while ((flagged & 0x80) == 0) {
        flagged >>= 8;
        ++i;
      }
      return i;
#endif
    }
  }
  while (i < n && static_cast<unsigned char>(s[i]) >= 0x20 && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// The last prefix read and its value: the lines of one connection mostly
// follow each other, so most prefixes are the one before.
struct LastPrefix {
  // "(digits): " of the last prefix read, its blank restored where an
  // editor had dropped it; before the first, no line starts with it.
  char whole[kPrefixLength] = {};
  uint64_t value = 0;
};

// "(%p): " at the start; an editor may have dropped the blank of an
// otherwise empty line.
QXTRACE_INLINE bool ParsePrefix(std::string_view line, LastPrefix& last, uint64_t* value, std::string_view* body) {
  // Most lines begin exactly as the one before: one compare of the whole.
  if (line.size() >= kPrefixLength && std::memcmp(line.data(), last.whole, kPrefixLength) == 0) {
    *body = line.substr(kPrefixLength);
    *value = last.value;
    return true;
  }
  if (line.size() < kPrefixLength - 1 || line[0] != '(' || line[17] != ')' || line[18] != ':') return false;
  if (line.size() >= kPrefixLength && line[19] != ' ') return false;
  *body = line.size() >= kPrefixLength ? line.substr(kPrefixLength) : std::string_view();
  // Two halves of eight digits, so that the two chains of shifts overlap.
  uint64_t high = 0, low = 0;
  int bad = 0;  // negative once any digit is not one
  for (size_t i = 1; i <= 8; ++i) {
    int h = kHex.value[static_cast<unsigned char>(line[i])];
    int l = kHex.value[static_cast<unsigned char>(line[i + 8])];
    bad |= h | l;
    high = (high << 4) | static_cast<uint64_t>(h & 0xF);
    low = (low << 4) | static_cast<uint64_t>(l & 0xF);
  }
  if (bad < 0) return false;
  *value = (high << 32) | low;
  std::memcpy(last.whole, line.data(), kPrefixLength - 1);
  last.whole[kPrefixLength - 1] = ' ';
  last.value = *value;
  return true;
}

bool IsBannerRule(std::string_view s) {
  if (s.size() != 55 || !StartsWith(s, "/*") || !EndsWith(s, "*/")) return false;
  for (size_t i = 2; i < 53; ++i) {
    if (s[i] != '-') return false;
  }
  return true;
}

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The figure that ends just before d[end], read backwards in its one shape:
// one to twelve digits, then a dot and three digits ("12.345", in
// microseconds) or nothing more ("15", whole milliseconds, the tick-count
// form). *begin: where it starts. A figure char before *begin is left to
// the caller, which wants "(" or a blank there.
QXTRACE_INLINE bool FigureBefore(const char* d, size_t end, size_t* begin, int64_t* us, bool* whole) {
  size_t i = end;
  int64_t fraction = 0;
  *whole = true;
  if (end >= 4) {
    // ".ddd" as one word: each byte minus what it must be is 0 for the
    // dot and 0 to 9 for a digit; a byte's top bit after the subtraction
    // (or before it) says that it is not.
    uint32_t w;
    std::memcpy(&w, d + end - 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);  // the dot in the low byte
#endif
    uint32_t x = w ^ 0x3030302Eu;
    if (((((x | 0x80808080u) - 0x0A0A0A01u) | x) & 0x80808080u) == 0) {
      *whole = false;
      fraction = ((x >> 8) & 0xFF) * 100 + ((x >> 16) & 0xFF) * 10 + (x >> 24);
      i = end - 4;
    }
  }
  // The digits are found first and then read forwards: one multiply a
  // digit, and no scale to carry.
  size_t stop = i > 13 ? i - 13 : 0, j = i;
  while (j > stop && IsDigit(d[j - 1])) --j;
  if (j == i || i - j > 12) return false;
  int64_t v = 0;
  for (size_t k = j; k < i; ++k) v = v * 10 + (d[k] - '0');
  *begin = j;
  *us = v * 1000 + fraction;
  return true;
}

// "(a MS)", "(a MS / b MS)" or "(n MS)" at the very end of s, read from the
// end: the figure before " MS)" runs back to "(" or to " MS / ", and the
// figure before that to "(". *t is written only when it is one.
QXTRACE_INLINE bool ParseTiming(std::string_view s, LineTail* t, size_t* start) {
  if (s.size() < 6 || !EndsWith(s, " MS)")) return false;
  const char* d = s.data();
  size_t b = 0;
  int64_t last = 0;
  bool whole = false;
  if (!FigureBefore(d, s.size() - 4, &b, &last, &whole) || b == 0) return false;
  if (d[b - 1] == '(') {
    t->first_us = last;
    t->tick = whole;
    *start = b - 1;
  } else {
    size_t a = 0;
    int64_t first = 0;
    bool first_whole = false;
    if (whole || b < 7 || std::memcmp(d + b - 6, " MS / ", 6) != 0) return false;
    if (!FigureBefore(d, b - 6, &a, &first, &first_whole) || first_whole || a == 0 || d[a - 1] != '(') return false;
    t->first_us = first;
    t->second_us = last;
    t->has_second = true;
    *start = a - 1;
  }
  t->timed = true;
  return true;
}

QXTRACE_INLINE bool ParseDbiName(std::string_view s, LineTail* t, size_t* start) {
  if (s.empty() || s.back() != ')') return false;
  // The longest DBI name has 36 characters: look no further back. The last
  // "(DBI_" is the name's start.
  size_t from = s.size() > 48 ? s.size() - 48 : 0;
  size_t open = std::string_view::npos;
  for (size_t i = s.size() >= 5 ? s.size() - 5 + 1 : 0; i-- > from;) {
    if (s[i] == '(' && std::memcmp(s.data() + i + 1, "DBI_", 4) == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string_view::npos) return false;
  std::string_view name = s.substr(open + 1, s.size() - open - 2);
  if (!IsDbiName(name)) return false;
  t->dbi = name;
  *start = open;
  return true;
}

// StripTails, inlined into the line parser.
QXTRACE_INLINE std::string_view Tails(std::string_view text, LineTail tails[2], uint8_t* count, int64_t* length) {
  *count = 0;
  *length = -1;
  // A tail ends with ")" and a blob read's length with a digit; most lines
  // end otherwise.
  if (text.empty() || (text.back() != ')' && (text.back() < '0' || text.back() > '9'))) return text;
  std::string_view t = text;
  // " LENGTH=n" of a blob read follows the text last written: the tail. Its
  // figure (a sign and digits, eleven at most) is read back from the end,
  // and the label must stand right before it.
  int64_t len = -1;
  if (IsDigit(t.back())) {
    const size_t end = t.size();
    size_t k = end;
    while (k > 0 && end - k < 11 && IsDigit(t[k - 1])) --k;
    size_t sign = k > 0 && t[k - 1] == '-' ? 1 : 0;
    size_t from = k - sign;
    if (end - from <= 11 && from >= 8 && std::memcmp(t.data() + from - 8, " LENGTH=", 8) == 0) {
      int64_t v = 0;
      for (size_t i = k; i < end; ++i) v = v * 10 + (t[i] - '0');
      len = sign ? -v : v;
      t = t.substr(0, from - 8);
    }
  }
  // Each tail is parsed where it goes (a copy made afterwards would read
  // back what was only just stored); the tail found first is the last of the
  // line, so two found trade places.
  uint8_t n = 0;
  while (n < 2) {
    LineTail& tl = tails[n];
    bool any = false;
    size_t start = 0;
    if (ParseTiming(t, &tl, &start)) {
      t = t.substr(0, start);
      if (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      any = true;
    }
    if (ParseDbiName(t, &tl, &start)) {
      t = t.substr(0, start);
      any = true;
    }
    if (!any) break;
    ++n;
  }
  if (n == 0) {
    return text;  // a LENGTH= without a tail before it is part of the text
  }
  if (n == 2) std::swap(tails[0], tails[1]);
  *count = n;
  *length = len;
  return t;
}

QXTRACE_INLINE LineToken::Kind Classify(std::string_view line, LastPrefix& last, LineToken& tok) {
  std::string_view body;
  if (line.empty()) return LineToken::Kind::Empty;
  if (line[0] == '(' && ParsePrefix(line, last, &tok.prefix, &body)) {
    // The time of day where the request's first line carries it.
    if (!body.empty() && body[0] == '[' && ParseTimeOfDayStamp(body, &tok.time_of_day_us)) {
      body.remove_prefix(kStampLength);
    }
    tok.raw = body;
    // A fetched row begins with a tab and never ends with a timing: a value
    // that looks like one is data.
    if (!body.empty() && body[0] == '\t') {
      tok.text = body;
    } else {
      tok.text = Tails(body, tok.tail, &tok.tails, &tok.length);
    }
    ClassifyBody(tok.text, tok.tails, tok.facts);
    return LineToken::Kind::Prefixed;
  }
  std::string_view trimmed = TrimBlanks(line);
  if (trimmed.empty()) {
    tok.text = tok.raw = line;  // the blanks, which a statement's text keeps
    return LineToken::Kind::Empty;
  }
  if (line[0] == '/' && line.size() >= 4 && line[1] == '*') {
    if (IsBannerRule(line)) return LineToken::Kind::BannerRule;
    if (StartsWith(line, "/*QXTRA generation=") && EndsWith(line, "*/")) {
      return LineToken::Kind::Generation;
    }
    if (StartsWith(line, "/*SlowRequestMS=") && EndsWith(line, "*/")) {
      return LineToken::Kind::SlowRequests;
    }
    if (trimmed.size() >= 4 && EndsWith(trimmed, "*/")) {
      tok.text = TrimBlanks(trimmed.substr(2, trimmed.size() - 4));
      return LineToken::Kind::BannerDate;
    }
  }
  if (line[0] == ' ') {
    if (trimmed == "Trace Log Output Enabled") return LineToken::Kind::OutputEnabled;
    if (trimmed == "Turning off Trace Log Output") return LineToken::Kind::OutputOff;
  }
  tok.raw = line;
  tok.text = Tails(line, tok.tail, &tok.tails, &tok.length);
  return LineToken::Kind::Plain;
}

// A line that the decoder saw a character in that is not printable ASCII:
// its length in code units of the file, and what it holds that is not text.
QXTRACE_NOINLINE void ReadClosely(const char* start, size_t rest, Encoding e, size_t* units_out, size_t* nuls_out,
                                  size_t* runs_out, size_t* controls_out) {
  size_t units = 0, nuls = 0, runs = 0, controls = 0;
  bool in_nul = false;
  size_t i = 0;
  while (i < rest) {
    size_t run = PrintableRun(start + i, rest - i);
    if (run) {
      units += run;
      i += run;
      in_nul = false;
      if (i >= rest) break;
    }
    unsigned char c = static_cast<unsigned char>(start[i++]);
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80) units += (c >= 0xF0 && e == Encoding::Utf16Le) ? 2 : 1;
      in_nul = false;
      continue;
    }
    ++units;
    if (c == 0) {
      ++nuls;
      if (!in_nul) ++runs;
      in_nul = true;
      continue;
    }
    in_nul = false;
    if (c != '\t' && c != '\r') ++controls;
  }
  *units_out = units;
  *nuls_out = nuls;
  *runs_out = runs;
  *controls_out = controls;
}

// Where the line that a piece belongs to lies.
struct LinePlace {
  uint64_t offset;
  uint64_t index;
  bool last_of_chunk;
};

// Classifies a piece of a line into a new token at the end of out's;
// control characters are no text, but in a fetched row they are a value's
// own (a log written before the module escaped them). A token is made in
// its place: it is large, and a log has millions of lines. Inlined into the
// line loop, so that a line costs no call.
QXTRACE_INLINE void EmitPiece(std::string_view text, bool cr, size_t controls, const LinePlace& at, LastPrefix& last,
                              ChunkTokens& out) {
  LineToken& piece = out.lines.emplace_back(kBlankToken);
  piece.offset = at.offset;
  piece.index = at.index;
  piece.last_of_chunk = at.last_of_chunk;
  if (!text.empty() && text.back() == '\r') {
    text.remove_suffix(1);
    piece.ends_cr = cr;
  }
  // The files of a rolled log fed as one stream: each begins with its
  // byte-order mark, which then ends the line before it.
  if (EndsWith(text, "\xEF\xBB\xBF")) text.remove_suffix(3);
  piece.kind = Classify(text, last, piece);
  if (controls && !(piece.kind == LineToken::Kind::Prefixed && !piece.text.empty() && piece.text[0] == '\t')) {
    piece.kind = LineToken::Kind::Damaged;
    ++out.damage.invalid_text;
  }
}

size_t CountControls(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') ++n;
  }
  return n;
}

// A line with runs of NULs: counts them and the pieces they cut off, emits
// the piece before them where it is a whole line, and returns the piece
// after them (*controls: its control characters), which the caller emits.
QXTRACE_NOINLINE std::string_view SplitAtNuls(std::string_view line, size_t runs, const LinePlace& at,
                                              LastPrefix& last_prefix, ChunkTokens& out, size_t* controls) {
  out.damage.nul_runs += runs;
  size_t last = line.find_last_of('\0');
  std::string_view after = line.substr(last + 1);
  size_t first = line.find('\0');
  std::string_view before = line.substr(0, first);
  // Pieces between two runs were cut off at both ends.
  for (size_t i = first; i < last;) {
    size_t b = line.find_first_not_of('\0', i);
    size_t e2 = line.find('\0', b);
    if (b >= last) break;
    if (!TrimBlanks(line.substr(b, e2 - b)).empty()) ++out.damage.cut_lines;
    i = e2;
  }
  // A write that failed is NULs from its first character to its last,
  // and a writer that died left its whole range NULs: the text before
  // them on their line is a whole line of earlier writes.
  if (!TrimBlanks(before).empty()) {
    EmitPiece(before, false, CountControls(before), LinePlace{at.offset, at.index, false}, last_prefix, out);
  }
  *controls = CountControls(after);
  return after;
}

// The lines of a chunk's decoded text in turn, and where each lies in the
// file.
struct LineWalk {
  LineWalk(const char* text, size_t text_size, Encoding encoding, uint64_t file_offset, ChunkTokens& tokens)
      : base(text), size(text_size), e(encoding), offset(file_offset), out(tokens) {}
  const char* base;
  size_t size;
  Encoding e;
  uint64_t offset;  // of the next line in the file
  ChunkTokens& out;
  size_t pos = 0;  // of the next line in the text
  uint64_t index = 0;
  size_t next_odd = 0;
  LastPrefix last_prefix;

  // The line from pos to `end` (its "\n", where it has one). One that the
  // decoder did not mark has a length in the file of one unit a byte, and
  // nothing in it that is not text.
  QXTRACE_INLINE void Line(size_t end, bool has_nl) {
    const char* start = base + pos;
    const size_t rest = end - pos;
    size_t units = rest, nuls = 0, runs = 0, controls = 0;
    const std::vector<size_t>& odd = out.marks.odd;
    if (next_odd < odd.size() && odd[next_odd] < end) {
      while (next_odd < odd.size() && odd[next_odd] < end) ++next_odd;
      ReadClosely(start, rest, e, &units, &nuls, &runs, &controls);
      if (e == Encoding::Utf8) units = rest;
    }
    const LinePlace place{offset, index++, !has_nl || end + 1 >= size};
    offset += (units + (has_nl ? 1 : 0)) * (e == Encoding::Utf16Le ? 2 : 1);
    pos = end + 1;
    std::string_view line(start, rest);
    if (nuls) line = SplitAtNuls(line, runs, place, last_prefix, out, &controls);
    EmitPiece(line, has_nl, controls, place, last_prefix, out);
  }
};

}  // namespace

TailForm TailForm::Of(const LineTail& t) {
  TailForm f;
  f.dbi = !t.dbi.empty();
  if (t.timed) f.timing = t.tick ? Timing::kTick : t.has_second ? Timing::kBoth : Timing::kSingle;
  return f;
}

std::string_view StripTailOfForm(std::string_view raw, const TailForm& form, LineTail* tail, bool* found) {
  *tail = LineTail{};
  *found = false;
  std::string_view t = raw;
  size_t start = 0;
  LineTail probe;
  if (form.timing != TailForm::Timing::kNone && ParseTiming(t, &probe, &start) &&
      TailForm::Of(probe).timing == form.timing) {
    *tail = probe;
    t = t.substr(0, start);
    if (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    *found = true;
  }
  if (form.dbi && ParseDbiName(t, tail, &start)) {
    t = t.substr(0, start);
    *found = true;
  }
  return *found ? t : raw;
}

std::string_view StripTails(std::string_view text, LineTail tails[2], uint8_t* count, int64_t* length) {
  return Tails(text, tails, count, length);
}

void ParseChunk(Encoding e, const unsigned char* p, size_t n, uint64_t file_offset, bool is_file_end,
                ChunkTokens& out) {
  out.lines.clear();
  out.damage = DamageCounts{};
  out.line_count = 0;
  if (e == Encoding::Utf16Le && (n & 1)) {
    ++out.damage.cut_lines;  // half a code unit: the file was cut
    --n;
  }
  size_t need = DecodedCapacity(e, n) + 16;
  if (out.capacity < need) {
    out.text.reset(new char[need]);  // left uninitialised: Decode writes what is read
    out.capacity = need;
  }
  const char* base = out.text.get();
  const size_t size = Decode(e, p, n, out.text.get(), &out.marks);
  LineWalk walk(base, size, e, file_offset, out);
  out.lines.reserve(size / 48 + 4);
  // Each line that the decoder found the end of, then what follows the
  // last end (the file's last line, or one that was cut).
  const size_t* ends = out.marks.ends.get();
  for (size_t k = 0, n_ends = out.marks.end_count; k < n_ends; ++k) walk.Line(ends[k], true);
  if (walk.pos < size) walk.Line(size, false);
  out.line_count = walk.index;
  (void)is_file_end;
}

}  // namespace qxtrace
