// The dispatcher under random requests: a short run from a fixed seed in the
// default tests; QX_FUZZ_REQUESTS and QX_FUZZ_SEED set a longer run (see
// scripts/fuzz.sh). The run prints its seed and figures, and every finding
// with the seed and the request that shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/robustness/FuzzRun.h"

namespace {

uint64_t Setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

TEST(DispatcherFuzz, RandomRequestsKeepTheLogReadableAndPasswordsHidden) {
    const uint64_t seed = Setting("QX_FUZZ_SEED", 12);
    const uint64_t requests = Setting("QX_FUZZ_REQUESTS", 10000);
    std::printf("fuzz: seed %llu, %llu requests\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(requests));
    std::fflush(stdout);
    const FuzzFigures figures = RunFuzz(seed, requests);
    std::printf("fuzz: %llu requests in %llu rounds, %llu connections opened, %llu requests without a driver, "
                "%llu passwords planted, %llu bytes of log checked, %zu findings\n",
                static_cast<unsigned long long>(figures.Requests), static_cast<unsigned long long>(figures.Rounds),
                static_cast<unsigned long long>(figures.Connections),
                static_cast<unsigned long long>(figures.BindingFailures),
                static_cast<unsigned long long>(figures.Passwords), static_cast<unsigned long long>(figures.LogBytes),
                figures.Findings.size());
    for (const std::string& finding : figures.Findings) ADD_FAILURE() << "fuzz finding " << finding;
}

}  // namespace
