// Fingerprints of the statement texts seen lately, with their hashes.
// Applications run the same texts again and again, so most lookups spare
// the fingerprinting; the cache is bounded both in entries and in the bytes
// of the texts it keeps, so that a log of long distinct statements (each of
// a megabyte, say) does not make memory grow with the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace qxtrace {

class FingerprintCache {
 public:
  struct Print {
    std::string fingerprint;
    uint64_t hash = 0;
  };
  static constexpr size_t kMaxEntries = 4096;
  static constexpr size_t kMaxBytes = 16u << 20;

  // The fingerprint of `text` and its hash; valid until the next call.
  const Print& Of(const std::string& text);
  // The bytes of texts and fingerprints held.
  size_t Bytes() const { return bytes_; }

 private:
  std::unordered_map<std::string, Print> prints_;
  size_t bytes_ = 0;
  Print uncached_;  // a text too long to keep: worked out for this call only
};

}  // namespace qxtrace
