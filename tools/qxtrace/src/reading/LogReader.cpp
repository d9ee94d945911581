// Streams trace logs through the decoder, the line parser and the request
// assembler, chunk by chunk, in parallel when asked.
#include "reading/LogReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>

#include "reading/Decoder.h"
#include "reading/DeferredVisitor.h"
#include "reading/LineParser.h"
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
}

namespace {

constexpr size_t kSniffBytes = 1u << 20;

bool OpenLog(const std::string& path, std::ifstream& in, uint64_t* size, std::string* error) {
  std::error_code ec;
  fs::path p = fs::u8path(path);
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
    *error = "cannot read " + path + ": the file is empty";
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

// Opens a log and guesses its encoding from its first megabyte, which must
// hold a line of a trace log.
bool OpenAndSniff(const std::string& path, std::ifstream& in, uint64_t* size, EncodingGuess* g,
                  std::string* error) {
  if (!OpenLog(path, in, size, error)) return false;
  std::vector<unsigned char> head(static_cast<size_t>(std::min<uint64_t>(*size, kSniffBytes)));
  head.resize(ReadSome(in, head.data(), head.size()));
  *g = GuessEncoding(head.data(), head.size());
  if (!LooksLikeLog(head.data(), head.size(), *g)) {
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
// of a read are carried to the next chunk.
class ChunkSource {
 public:
  ChunkSource(std::ifstream& in, Encoding e, uint64_t start, size_t chunk)
      : in_(in), enc_(e), offset_(start), chunk_(chunk) {}
  bool Next(RawChunk& c) {
    if (done_) return false;
    // The carried bytes go to the front of the chunk's own buffer, which
    // keeps its room from chunk to chunk.
    c.bytes.resize(carry_.size());
    if (!carry_.empty()) std::memcpy(c.bytes.data(), carry_.data(), carry_.size());
    carry_.clear();
    size_t have = c.bytes.size();
    size_t want = std::max(chunk_, have + (64u << 10));
    c.bytes.resize(want);
    size_t got = ReadSome(in_, c.bytes.data() + have, want - have);
    c.bytes.resize(have + got);
    bool eof = got < want - have;
    c.offset = offset_;
    if (eof) {
      c.last = true;
      done_ = true;
    } else {
      size_t cut = CompleteLinesLength(enc_, c.bytes.data(), c.bytes.size());
      if (cut == 0) cut = c.bytes.size() & ~size_t(1);  // a line longer than a chunk: cut anywhere even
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
  std::vector<unsigned char> carry_;
  bool done_ = false;
};

bool ReadOne(const std::string& path, const ReadOptions& options, LogVisitor& visitor, FileStats& stats,
             std::string* error) {
  std::ifstream in;
  uint64_t size = 0;
  EncodingGuess g;
  if (!OpenAndSniff(path, in, &size, &g, error)) return false;
  in.clear();
  in.seekg(static_cast<std::streamoff>(g.bom_bytes));
  stats = FileStats{};
  stats.file = path;
  stats.encoding = g.name;
  stats.bytes = size;
  if (!visitor.OnFileStart(path)) return true;
  RequestAssembler assembler(path, visitor, stats);
  Progress progress(options.progress, path, size);
  ChunkSource source(in, g.encoding, g.bom_bytes, options.chunk_bytes);
  if (options.jobs <= 1) {
    RawChunk raw;
    ChunkTokens tokens;
    while (source.Next(raw)) {
      ParseChunk(g.encoding, raw.bytes.data(), raw.bytes.size(), raw.offset, raw.last, tokens);
      if (!assembler.Feed(tokens, raw.last)) return true;
      progress.At(raw.offset + raw.bytes.size());
    }
  } else {
    // Up to `jobs` chunks are parsed at once while the assembler takes the
    // finished ones in file order.
    struct Job {
      std::shared_ptr<RawChunk> raw;
      std::shared_ptr<ChunkTokens> tokens;
      std::future<void> done;
    };
    std::deque<Job> inflight;
    // Buffers go round: fresh memory for every chunk would cost more in page
    // faults than the parsing gains.
    std::vector<std::shared_ptr<RawChunk>> spare_raw;
    std::vector<std::shared_ptr<ChunkTokens>> spare_tokens;
    bool more = true;
    while (more || !inflight.empty()) {
      while (more && inflight.size() < options.jobs) {
        std::shared_ptr<RawChunk> raw;
        if (spare_raw.empty()) {
          raw = std::make_shared<RawChunk>();
        } else {
          raw = spare_raw.back();
          spare_raw.pop_back();
        }
        if (!source.Next(*raw)) {
          more = false;
          break;
        }
        std::shared_ptr<ChunkTokens> tokens;
        if (spare_tokens.empty()) {
          tokens = std::make_shared<ChunkTokens>();
        } else {
          tokens = spare_tokens.back();
          spare_tokens.pop_back();
        }
        Encoding e = g.encoding;
        std::future<void> f = std::async(std::launch::async, [raw, tokens, e] {
          ParseChunk(e, raw->bytes.data(), raw->bytes.size(), raw->offset, raw->last, *tokens);
        });
        inflight.push_back(Job{raw, tokens, std::move(f)});
      }
      if (inflight.empty()) break;
      Job job = std::move(inflight.front());
      inflight.pop_front();
      job.done.get();
      if (!assembler.Feed(*job.tokens, job.raw->last)) {
        for (Job& j : inflight) j.done.wait();  // their buffers go with them
        return true;
      }
      progress.At(job.raw->offset + job.raw->bytes.size());
      spare_raw.push_back(std::move(job.raw));
      spare_tokens.push_back(std::move(job.tokens));
    }
  }
  if (in.bad()) {
    *error = "cannot read " + path + ": a read failed";
    return false;
  }
  if (assembler.Finish()) visitor.OnFileEnd(stats);
  return true;
}

}  // namespace

bool CheckLogs(const std::vector<std::string>& paths, std::string* error) {
  if (paths.empty()) {
    *error = "no log given";
    return false;
  }
  for (const std::string& path : paths) {
    std::ifstream in;
    uint64_t size = 0;
    EncodingGuess g;
    if (!OpenAndSniff(path, in, &size, &g, error)) return false;
  }
  return true;
}

bool ReadLogs(const std::vector<std::string>& paths, const ReadOptions& options, LogVisitor& visitor,
              std::vector<FileStats>* stats, std::string* error) {
  // With threads to spare, the visitor works on a thread of its own.
  std::unique_ptr<DeferredVisitor> deferred;
  if (options.jobs > 1) deferred = std::make_unique<DeferredVisitor>(visitor);
  LogVisitor& to = deferred ? static_cast<LogVisitor&>(*deferred) : visitor;
  for (const std::string& path : paths) {
    FileStats st;
    if (!ReadOne(path, options, to, st, error)) return false;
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
