#include "analysis/FingerprintCache.h"

#include "analysis/Fingerprint.h"
#include "analysis/StableHash.h"

namespace qxtrace {

const FingerprintCache::Print& FingerprintCache::Of(const std::string& text) {
  auto it = prints_.find(text);
  if (it != prints_.end()) return it->second;
  Print p{Fingerprint(text), 0};
  p.hash = StableHash(p.fingerprint, 0);
  const size_t bytes = text.size() + p.fingerprint.size();
  // A text that would fill a good part of the cache on its own is not kept:
  // it would push out the short texts that most requests run.
  if (bytes > kMaxBytes / 8) {
    uncached_ = std::move(p);
    return uncached_;
  }
  if (prints_.size() >= kMaxEntries || bytes_ + bytes > kMaxBytes) {
    prints_.clear();
    bytes_ = 0;
  }
  bytes_ += bytes;
  return prints_.emplace(text, std::move(p)).first->second;
}

}  // namespace qxtrace
