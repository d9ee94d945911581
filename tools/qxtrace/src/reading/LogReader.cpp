// Streams trace logs through the decoder, the line parser and the request
// assembler, chunk by chunk, in parallel when asked.
#include "reading/LogReader.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "reading/ChunkGuess.h"
#include "reading/Decoder.h"
#include "reading/DeferredVisitor.h"
#include "reading/LineParser.h"
#include "reading/OrderedRing.h"
#include "reading/RequestAssembler.h"

namespace fs = std::filesystem;

namespace qxtrace {

void DamageCounts::Add(const DamageCounts& o) {
  nul_runs += o.nul_runs;
  invalid_text += o.invalid_text;
  foreign_lines += o.foreign_lines;
  cut_lines += o.cut_lines;
  incomplete += o.incomplete;
  mixed += o.mixed;
  unplaced += o.unplaced;
}

DamageCounts DamageCounts::Since(const DamageCounts& from) const {
  DamageCounts d;
  d.nul_runs = nul_runs - from.nul_runs;
  d.invalid_text = invalid_text - from.invalid_text;
  d.foreign_lines = foreign_lines - from.foreign_lines;
  d.cut_lines = cut_lines - from.cut_lines;
  d.incomplete = incomplete - from.incomplete;
  d.mixed = mixed - from.mixed;
  d.unplaced = unplaced - from.unplaced;
  return d;
}

namespace {

constexpr size_t kSniffBytes = 1u << 20;
// From this many parse threads on, each also assembles its chunks ahead
// (ChunkGuess). With two, parsing already keeps them busy and the guesses
// cost them more than they save the reading thread (here `summary -j 2`:
// 1,430 MB/s with guesses, 1,740 without; at -j 3: 3,070 with, 2,130
// without).
constexpr unsigned kGuessFromJobs = 3;

bool OpenLog(const std::string& path, std::ifstream& in, uint64_t* size, std::string* error) {
  std::error_code ec;
  if (path == "-" && StandardInputCopy().empty()) {
    *error = "cannot read standard input (-): it could not be kept in a temporary file";
    return false;
  }
  fs::path p = path == "-" ? fs::u8path(StandardInputCopy()) : fs::u8path(path);
  fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) {
    *error = "cannot read " + path + ": no such file";
    return false;
  }
  if (fs::is_directory(st)) {
    *error = "cannot read " + path + ": it is a folder, not a log";
    return false;
  }
  if (!fs::is_regular_file(st)) {
    *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  in.open(p, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": permission denied";
    return false;
  }
  *size = fs::file_size(p, ec);
  if (ec) {
    *error = "cannot read " + path + ": " + ec.message();
    return false;
  }
  if (*size == 0) {
    *error = "cannot read " + path + (path == "-" ? ": standard input was empty" : ": the file is empty");
    return false;
  }
  return true;
}

size_t ReadSome(std::ifstream& in, unsigned char* buf, size_t n) {
  in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount());
}

// Whether the first part of a file holds any line of a trace log.
bool LooksLikeLog(const unsigned char* p, size_t n, const EncodingGuess& g) {
  ChunkTokens tokens;
  ParseChunk(g.encoding, p + g.bom_bytes, n - g.bom_bytes, g.bom_bytes, false, tokens);
  for (const LineToken& t : tokens.lines) {
    if (t.kind == LineToken::Kind::Prefixed || t.kind == LineToken::Kind::BannerRule) return true;
  }
  return false;
}

// How many bytes of NUL lie at [from, size) of a file before its first other
// byte. A live log that was truncated begins with as many NULs as its writers
// had written (they keep their offsets), often as a hole of a sparse file:
// holes are stepped over without reading them where the system says where
// data lies.
uint64_t LeadingZeroBytes(const std::string& path, std::ifstream& in, uint64_t from, uint64_t size) {
  std::vector<unsigned char> block(1u << 20);
  uint64_t pos = from;
#if defined(SEEK_DATA) && !defined(_WIN32)
  int fd = ::open(path.c_str(), O_RDONLY);
#else
  (void)path;
#endif
  while (pos < size) {
#if defined(SEEK_DATA) && !defined(_WIN32)
    if (fd >= 0) {
      off_t data = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
      if (data < 0) {  // nothing but a hole to the end
        pos = size;
        break;
      }
      pos = static_cast<uint64_t>(data);
    }
#endif
    in.clear();
    in.seekg(static_cast<std::streamoff>(pos));
    size_t got = ReadSome(in, block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), size - pos)));
    if (got == 0) break;
    const unsigned char* nz = std::find_if(block.data(), block.data() + got, [](unsigned char c) { return c != 0; });
    pos += static_cast<uint64_t>(nz - block.data());
    if (nz != block.data() + got) break;
  }
#if defined(SEEK_DATA) && !defined(_WIN32)
  if (fd >= 0) ::close(fd);
#endif
  return std::min(pos, size) - from;
}

// The generation line that begins every file of a rolled log, right after
// its byte-order mark: "\r\n/*QXTRA generation=N begun=...Z*/". Returns the
// length in bytes of its text after the "\r\n" (0 when there is none) and N.
size_t GenerationLine(const unsigned char* p, size_t n, Encoding e, uint64_t* generation) {
  std::string text;
  size_t unit = e == Encoding::Utf16Le ? 2 : 1;
  for (size_t i = 0; i + unit <= n && text.size() < 96; i += unit) {
    if (unit == 2 && p[i + 1] != 0) break;
    text.push_back(static_cast<char>(p[i]));
  }
  static const std::string kHead = "\r\n/*QXTRA generation=";
  if (text.compare(0, kHead.size(), kHead) != 0) return 0;
  size_t i = kHead.size(), digits = i;
  uint64_t g = 0;
  while (i < text.size() && i - digits < 18 && std::isdigit(static_cast<unsigned char>(text[i]))) g = g * 10 + uint64_t(text[i++] - '0');
  if (i == digits || text.compare(i, 7, " begun=") != 0) return 0;
  i += 7;
  // YYYY-MM-DDTHH:MM:SS.ffffffZ
  static const char kShape[] = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  for (size_t k = 0; kShape[k]; ++k, ++i) {
    if (i >= text.size()) return 0;
    char c = text[i];
    if (kShape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[k]) return 0;
  }
  if (text.compare(i, 2, "*/") != 0) return 0;
  *generation = g;
  return (i + 2 - 2) * unit;  // the text after the line's own "\r\n"
}

// What the reader learns of a log file before it reads it.
struct LogHead {
  uint64_t size = 0;
  EncodingGuess guess;
  uint64_t start = 0;          // where the text begins: after the mark and any leading NULs
  bool leading_nuls = false;   // NULs before the text (a truncated live log, a preallocated file)
  uint64_t generation = 0;     // N of the generation line
  uint64_t generation_end = 0; // the end of the generation line's text (blanked when read); 0: none
};

// Opens a log and guesses its encoding from the first megabyte of its text,
// which must hold a line of a trace log.
bool OpenAndSniff(const std::string& path, std::ifstream& in, LogHead* h, std::string* error) {
  if (!OpenLog(path, in, &h->size, error)) return false;
  unsigned char mark[3] = {0, 0, 0};
  size_t got = ReadSome(in, mark, std::min<uint64_t>(3, h->size));
  EncodingGuess bom = GuessEncoding(mark, got);
  uint64_t from = bom.bom_bytes;
  uint64_t zeros = LeadingZeroBytes(path == "-" ? StandardInputCopy() : path, in, from, h->size);
  if (from + zeros >= h->size) {
    *error = "cannot read " + path + ": not a trace log (nothing but NUL bytes)";
    return false;
  }
  // UTF-16 text lies on even offsets: a first character whose low byte is
  // zero starts one byte before the first byte that is not.
  uint64_t even = bom.bom_bytes ? from + (zeros & ~uint64_t(1)) : (from + zeros) & ~uint64_t(1);
  std::vector<unsigned char> head(static_cast<size_t>(std::min<uint64_t>(h->size - even, kSniffBytes)));
  in.clear();
  in.seekg(static_cast<std::streamoff>(even));
  head.resize(ReadSome(in, head.data(), head.size()));
  h->guess = bom.bom_bytes ? bom : GuessEncoding(head.data(), head.size());
  size_t lead = 0;
  if (h->guess.encoding == Encoding::Utf8 && even < from + zeros) lead = 1;
  h->start = even + lead;
  h->leading_nuls = h->start > from;
  if (!h->leading_nuls) {
    size_t unit = h->guess.encoding == Encoding::Utf16Le ? 2 : 1;
    size_t text = GenerationLine(head.data() + lead, head.size() - lead, h->guess.encoding, &h->generation);
    if (text) h->generation_end = h->start + 2 * unit + text;
  }
  // A rolled file says what it is in its first line, and may hold nothing
  // but the rest of a long text after it.
  if (!h->generation_end &&
      !LooksLikeLog(head.data() + lead, head.size() - lead, EncodingGuess{h->guess.encoding, 0, h->guess.name})) {
    *error = "cannot read " + path + ": not a trace log (no line of one in its first megabyte)";
    return false;
  }
  return true;
}

class Progress {
 public:
  Progress(bool on, const std::string& file, uint64_t size)
      : on_(on && size >= (32u << 20)), file_(file), size_(size), last_(Clock::now()) {}
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 79, "");
  }
  void At(uint64_t done) {
    if (!on_) return;
    auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(300)) return;
    last_ = now;
    shown_ = true;
    std::string name = file_.size() > 40 ? "..." + file_.substr(file_.size() - 37) : file_;
    std::fprintf(stderr, "\rqxtrace: %s %llu / %llu MB (%d%%)   ", name.c_str(),
                 static_cast<unsigned long long>(done >> 20), static_cast<unsigned long long>(size_ >> 20),
                 static_cast<int>(done * 100 / size_));
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  std::string file_;
  uint64_t size_;
  Clock::time_point last_;
  bool shown_ = false;
};

// Bytes read from a file. Unlike a vector it leaves new room uninitialised:
// zeroing megabytes that a read overwrites at once costs as much as parsing.
class ByteBuffer {
 public:
  unsigned char* data() { return p_.get(); }
  const unsigned char* data() const { return p_.get(); }
  size_t size() const { return n_; }
  void resize(size_t n) {
    if (n > cap_) {
      std::unique_ptr<unsigned char[]> q(new unsigned char[n]);
      if (n_) std::memcpy(q.get(), p_.get(), n_);
      p_ = std::move(q);
      cap_ = n;
    }
    n_ = n;
  }

 private:
  std::unique_ptr<unsigned char[]> p_;
  size_t n_ = 0, cap_ = 0;
};

struct RawChunk {
  ByteBuffer bytes;
  uint64_t offset = 0;
  bool last = false;
};

// Reads the file as chunks of whole lines; the bytes after the last line end
// of a read are carried to the next chunk. A line longer than a chunk makes
// its chunk as long as the line: a line is never cut, nor a character of it.
// Bytes in [blank_from, blank_to) (the generation line's text) are read as
// blanks: an empty line, which keeps the file's line numbers.
class ChunkSource {
 public:
  ChunkSource(std::ifstream& in, Encoding e, uint64_t start, size_t chunk, uint64_t blank_from = 0,
              uint64_t blank_to = 0)
      : in_(in), enc_(e), offset_(start), chunk_(chunk), blank_from_(blank_from), blank_to_(blank_to) {}
  bool Next(RawChunk& c) {
    if (done_) return false;
    // The carried bytes go to the front of the chunk's own buffer, which
    // keeps its room from chunk to chunk.
    c.bytes.resize(carry_.size());
    if (!carry_.empty()) std::memcpy(c.bytes.data(), carry_.data(), carry_.size());
    carry_.clear();
    size_t have = c.bytes.size();
    // Beyond the carried bytes, a read of at least 64 KiB, or of a chunk
    // where chunks are smaller (tests cut logs at every kind of line).
    size_t want = std::max(chunk_, have + std::min<size_t>(std::max<size_t>(chunk_, 1), 64u << 10));
    c.bytes.resize(want);
    size_t got = ReadSome(in_, c.bytes.data() + have, want - have);
    c.bytes.resize(have + got);
    bool eof = got < want - have;
    size_t cut = eof ? 0 : CompleteLinesLength(enc_, c.bytes.data(), c.bytes.size());
    while (!eof && cut == 0) {  // no line end yet: the chunk grows until the line ends
      size_t at = c.bytes.size();
      c.bytes.resize(at * 2);
      got = ReadSome(in_, c.bytes.data() + at, at);
      c.bytes.resize(at + got);
      eof = got < at;
      cut = eof ? 0 : CompleteLinesLength(enc_, c.bytes.data(), c.bytes.size());
    }
    c.offset = offset_;
    for (uint64_t b = std::max(blank_from_, offset_); b < blank_to_ && b < offset_ + c.bytes.size(); ++b) {
      c.bytes.data()[b - offset_] = ((b - blank_from_) % 2 == 0 || enc_ == Encoding::Utf8) ? ' ' : 0;
    }
    if (eof) {
      c.last = true;
      done_ = true;
    } else {
      carry_.assign(c.bytes.data() + cut, c.bytes.data() + c.bytes.size());
      c.bytes.resize(cut);
      c.last = false;
    }
    offset_ += c.bytes.size();
    return true;
  }

 private:
  std::ifstream& in_;
  Encoding enc_;
  uint64_t offset_;
  size_t chunk_;
  uint64_t blank_from_, blank_to_;
  std::vector<unsigned char> carry_;
  bool done_ = false;
};

// The chunks of one file, parsed (in parallel with jobs > 1) and fed to the
// assembler in file order, until the visitor stops the read. `ends_log`: the
// file is the last of its log (of a rolled set, the newest), where a cut
// last line is damage.
bool ReadFile(const std::string& path, const LogHead& h, std::ifstream& in, const ReadOptions& options,
              RequestAssembler& assembler, bool ends_log, std::string* error) {
  Progress progress(options.progress, path, h.size);
  in.clear();
  in.seekg(static_cast<std::streamoff>(h.start));
  uint64_t blank_from = h.generation_end ? h.start + (h.guess.encoding == Encoding::Utf16Le ? 4 : 2) : 0;
  ChunkSource source(in, h.guess.encoding, h.start, options.chunk_bytes, blank_from, h.generation_end);
  const Encoding e = h.guess.encoding;
  if (options.jobs <= 1) {
    RawChunk raw;
    ChunkTokens tokens;
    while (source.Next(raw)) {
      ParseChunk(e, raw.bytes.data(), raw.bytes.size(), raw.offset, raw.last, tokens);
      if (!assembler.Feed(tokens, ends_log && raw.last)) return true;
      progress.At(raw.offset + raw.bytes.size());
    }
  } else {
    // The parse workers take the chunks themselves, one read at a time in
    // file order, parse them in parallel, assemble each one's requests
    // ahead (ChunkGuess), and publish them in a ring, from which the
    // assembler takes them in file order: the reading thread then only
    // checks and hands on what the workers assembled, and hands nothing to
    // anyone per chunk. The ring's chunks, tokens and guesses go round:
    // fresh memory for every chunk would cost more in page faults than the
    // parsing gains.
    struct ParsedChunk {
      RawChunk raw;
      ChunkTokens tokens;
      std::unique_ptr<ChunkGuess> guess;
    };
    // A guess names its requests as the assembler does: by the file and the
    // part read, which stay as they are while a file is read. Two slots a
    // worker: a job that also assembles its chunk takes long enough that,
    // with one, the workers waited for room while the reading thread caught
    // up (here at -j 4: 1,790 MB/s with one slot a worker and two more,
    // 2,330 with two).
    OrderedRing<ParsedChunk> ring(
        options.jobs, 2 * options.jobs + 2, [&source](ParsedChunk& c) { return source.Next(c.raw); },
        [e, ends_log, guess = options.jobs >= kGuessFromJobs, &assembler](ParsedChunk& c) {
          ParseChunk(e, c.raw.bytes.data(), c.raw.bytes.size(), c.raw.offset, c.raw.last, c.tokens);
          if (!guess) return;
          if (!c.guess) c.guess = std::make_unique<ChunkGuess>(assembler);
          c.guess->Assemble(c.tokens, ends_log && c.raw.last);
        });
    while (ParsedChunk* c = ring.Next()) {
      // A stop of the visitor ends the ring: its workers finish the chunk in
      // hand and are joined.
      const bool fed = assembler.Feed(c->tokens, ends_log && c->raw.last, c->guess.get());
      if (options.guess_counts && c->guess) ++(c->guess->adopted ? options.guess_counts->adopted : options.guess_counts->refused);
      if (!fed) return true;
      progress.At(c->raw.offset + c->raw.bytes.size());
      ring.Release();
    }
  }
  if (in.bad()) {
    *error = "cannot read " + path + ": a read failed";
    return false;
  }
  return true;
}

// A log as the commands see it: one file, or the files of a rolled set in
// the order they were written.
struct LogPlan {
  std::vector<std::string> files;
  std::vector<LogHead> heads;
};

// Reads one log: every file of it through one assembler, so that a request
// whose timing went to the next file of a rolled set is read whole.
bool ReadOne(const LogPlan& plan, const ReadOptions& options, LogVisitor& visitor, FileStats& stats,
             std::string* error) {
  // A rolled set goes by the name of its newest file: the active log, which
  // keeps the name it was configured with.
  const std::string& name = plan.files.back();
  stats = FileStats{};
  stats.file = name;
  stats.encoding = plan.heads.front().guess.name;
  if (plan.files.size() > 1) stats.parts = plan.files;
  if (!visitor.OnFileStart(name)) return true;
  RequestAssembler assembler(name, visitor, stats);
  for (size_t i = 0; i < plan.files.size(); ++i) {
    std::ifstream in;
    LogHead h;
    if (!OpenAndSniff(plan.files[i], in, &h, error)) return false;
    stats.bytes += h.size;
    if (h.leading_nuls) ++stats.damage.nul_runs;
    assembler.SetPart(plan.files[i]);
    if (!ReadFile(plan.files[i], h, in, options, assembler, i + 1 == plan.files.size(), error)) return false;
    if (assembler.Stopped()) return true;
  }
  if (assembler.Finish()) visitor.OnFileEnd(stats);
  return true;
}

// Which files are one log. The files of a rolled log lie in one folder and
// begin with a generation line: a folder that holds such a file among those
// given makes one log of all given files in it, those without a generation
// line first (in the order given), then the others by their generation.
// Names are never relied on: a rolled file may be called anything.
bool PlanLogs(const std::vector<std::string>& paths, std::vector<LogPlan>* plans, std::string* error) {
  if (paths.empty()) {
    *error = "no log given";
    return false;
  }
  struct Seen {
    std::string path;
    LogHead head;
    std::string folder;
  };
  std::vector<Seen> seen;
  for (const std::string& path : paths) {
    std::ifstream in;
    Seen s{path, {}, {}};
    if (!OpenAndSniff(path, in, &s.head, error)) return false;
    if (path != "-") {
      std::error_code ec;
      fs::path real = fs::weakly_canonical(fs::u8path(path), ec);
      s.folder = (ec ? fs::u8path(path) : real).parent_path().u8string();
    }
    seen.push_back(std::move(s));
  }
  std::vector<bool> taken(seen.size(), false);
  for (size_t i = 0; i < seen.size(); ++i) {
    if (taken[i]) continue;
    std::vector<size_t> set{i};
    bool rolled = seen[i].head.generation_end != 0;
    if (seen[i].path != "-") {
      for (size_t k = i + 1; k < seen.size(); ++k) {
        if (!taken[k] && seen[k].path != "-" && seen[k].folder == seen[i].folder) {
          set.push_back(k);
          rolled = rolled || seen[k].head.generation_end != 0;
        }
      }
    }
    if (!rolled) set.resize(1);
    auto order = [&](size_t k) { return std::make_pair(seen[k].head.generation_end != 0, seen[k].head.generation); };
    std::stable_sort(set.begin(), set.end(), [&](size_t a, size_t b) { return order(a) < order(b); });
    LogPlan plan;
    for (size_t k : set) {
      taken[k] = true;
      plan.files.push_back(seen[k].path);
      plan.heads.push_back(seen[k].head);
    }
    plans->push_back(std::move(plan));
  }
  return true;
}

}  // namespace

uint64_t LogGeneration(const std::string& path) {
  std::ifstream in;
  LogHead h;
  std::string error;
  if (!OpenAndSniff(path, in, &h, &error)) return 0;
  return h.generation_end ? h.generation : 0;
}

bool CheckLogs(const std::vector<std::string>& paths, std::string* error) {
  std::vector<LogPlan> plans;
  return PlanLogs(paths, &plans, error);
}

bool LogSets(const std::vector<std::string>& paths, std::vector<std::vector<std::string>>* sets,
             std::string* error) {
  std::vector<LogPlan> plans;
  if (!PlanLogs(paths, &plans, error)) return false;
  for (LogPlan& p : plans) sets->push_back(std::move(p.files));
  return true;
}

bool ReadLogs(const std::vector<std::string>& paths, const ReadOptions& options, LogVisitor& visitor,
              std::vector<FileStats>* stats, std::string* error) {
  std::vector<LogPlan> plans;
  if (!PlanLogs(paths, &plans, error)) return false;
  // With threads to spare, the visitor works on a thread of its own where
  // the command asks for it.
  std::unique_ptr<DeferredVisitor> deferred;
  if (options.jobs > 1 && options.visitor_thread) deferred = std::make_unique<DeferredVisitor>(visitor);
  LogVisitor& to = deferred ? static_cast<LogVisitor&>(*deferred) : visitor;
  for (const LogPlan& plan : plans) {
    FileStats st;
    if (!ReadOne(plan, options, to, st, error)) return false;
    if (stats) stats->push_back(st);
    if (deferred) deferred->Flush();
    if (!visitor.Failure().empty()) {
      *error = visitor.Failure();
      return false;
    }
  }
  return true;
}

}  // namespace qxtrace
