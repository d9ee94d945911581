// The report's two drawings, as inline SVG: the timeline of every
// connection (one lane each, its requests as bars on the connection's
// cumulative driver time, or on the logged time of day from the first
// request that carries it; errors marked) and the histogram of driver times.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "analysis/Summary.h"
#include "outputs/report/ReportData.h"

namespace qxtrace {

// Written lane by lane; neighbours that together are narrower than a pixel
// are drawn as one bar, so the page stays small whatever the log.
// The lanes are named and counted after the summary's connections.
// Where the lanes that show the time of day start (microseconds since 1970),
// kUnknownTime when none does.
int64_t StampOrigin(const std::vector<Lane>& lanes);
void WriteTimelineSvg(std::ostream& out, const ReportData& data, const Summary& summary);
std::string HistogramSvg(const ReportData& data);

}  // namespace qxtrace
