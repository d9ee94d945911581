// A stable 64-bit hash for identifiers that are the same on every read of the
// same log: the exports' trace and span ids, the fingerprints' hashes.
#pragma once

#include <cstdint>
#include <string_view>

namespace qxtrace {

// FNV-1a, seeded, with a final mix.
uint64_t StableHash(std::string_view s, uint64_t seed);

// The same hash in pieces, for texts that share a long beginning (the span
// ids of one session): StableHash(a + b, seed) is
// StableHashEnd(StableHashAdd(StableHashAdd(StableHashBegin(seed), a), b)).
uint64_t StableHashBegin(uint64_t seed);
uint64_t StableHashAdd(uint64_t state, std::string_view s);
uint64_t StableHashEnd(uint64_t state);

}  // namespace qxtrace
