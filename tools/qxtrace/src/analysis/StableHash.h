// A stable 64-bit hash for identifiers that are the same on every read of the
// same log: the exports' trace and span ids, the fingerprints' hashes.
#pragma once

#include <cstdint>
#include <string_view>

namespace qxtrace {

// FNV-1a, seeded, with a final mix.
uint64_t StableHash(std::string_view s, uint64_t seed);

}  // namespace qxtrace
