// The log "-": standard input, kept in a temporary file so that it can be
// checked before the output is begun and then read like any file (in chunks,
// in parallel). Disk, not memory, holds it: a piped log may be of any size.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "reading/LogReader.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace qxtrace {

namespace {

class StandardInputFile {
 public:
  StandardInputFile() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::FILE* out = nullptr;
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    std::random_device rd;
    for (int i = 0; i < 20 && !out; ++i) {
      std::filesystem::path p = dir / ("qxtrace-stdin-" + std::to_string(rd()) + ".log");
      if (std::filesystem::exists(p, ec)) continue;
      // Made new, never an existing file: another program's file of that
      // name is left alone.
      int fd = _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
      if (fd < 0) continue;
      out = _fdopen(fd, "wb");
      if (out) path_ = p.u8string();
    }
#else
    std::string templ = (dir / "qxtrace-stdin-XXXXXX").string();
    int fd = mkstemp(&templ[0]);
    if (fd >= 0) {
      out = fdopen(fd, "wb");
      path_ = templ;
    }
#endif
    if (!out) return;
    static char buf[1 << 16];
    bool ok = true;
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) ok = ok && std::fwrite(buf, 1, n, out) == n;
    ok = ok && !std::ferror(stdin);
    ok = std::fclose(out) == 0 && ok;
    if (!ok) Remove();
  }
  ~StandardInputFile() { Remove(); }
  const std::string& Path() const { return path_; }

 private:
  void Remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path_), ec);
    path_.clear();
  }
  std::string path_;
};

}  // namespace

const std::string& StandardInputCopy() {
  static StandardInputFile file;
  return file.Path();
}

}  // namespace qxtrace
