// A fuzz run: rounds of random requests through the real QXTRA.dll and the
// mock driver's copies (one per password-keyword interface), each round in a
// fresh traced setup (its own log, registry root and switches) with one to
// four blocks, some of them secondary connections of the first. After every
// request: the dispatcher answered 0, reached the driver exactly when the
// block had a context, and changed no block field but those the trace owns.
// After every round: no heap or pool block left, the log readable, and no
// planted password in it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FuzzFigures {
    uint64_t Requests = 0;
    uint64_t Rounds = 0;
    uint64_t Connections = 0;       // contexts that opened
    uint64_t BindingFailures = 0;   // requests on a block that got no context
    uint64_t Passwords = 0;         // passwords planted
    uint64_t LogBytes = 0;          // bytes of log checked
    std::vector<std::string> Findings;
};

// Runs requests random requests from seed; stops early after a few findings.
FuzzFigures RunFuzz(uint64_t seed, uint64_t requests);
