// The frame that every export shares: the logs are checked before any output
// is started, the output goes to a temporary file that is renamed only when
// everything was read and written, and every failure is one line on `err`
// with a non-zero exit code (1: a log could not be read, 2: the output could
// not be written). Also the numbers the export formats have in common.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "analysis/StableHash.h"
#include "commands/Exports.h"

namespace qxtrace {

// `produce` streams the logs and writes the whole output to `out`; it returns
// 0, or the exit code with *error when a log could not be read (1) or the
// output not be written (2).
int RunExport(const ExportJob& job, std::ostream& err,
              const std::function<int(std::ostream& out, std::string* error)>& produce);

// Milliseconds with three decimals ("12.345"), made without printf, which
// the exports would otherwise spend much of their time in.
std::string FormatMs(double ms);

}  // namespace qxtrace
