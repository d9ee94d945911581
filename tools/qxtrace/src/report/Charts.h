// The report's two drawings, as inline SVG: the timeline of every
// connection (one lane each, its requests as bars on the connection's
// cumulative driver time, errors marked) and the histogram of driver times.
#pragma once

#include <string>

#include "ReportData.h"

namespace qxtrace {

std::string TimelineSvg(const ReportData& data);
std::string HistogramSvg(const ReportData& data);

}  // namespace qxtrace
