// The fingerprint of a statement: its text with the literals replaced, so
// that runs of one statement with different values count as one. Strings
// and numbers become "?", an IN list or a VALUES list of them "(?+)", blanks
// fold to one, comments go, and letters fold to lower case outside quoted
// names.
#pragma once

#include <string>
#include <string_view>

namespace qxtrace {

std::string Fingerprint(std::string_view sql);

}  // namespace qxtrace
