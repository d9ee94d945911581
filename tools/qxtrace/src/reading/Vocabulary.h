// The fixed texts of the log that the parser recognises: DBI names, request
// titles and data type names, taken from the trace module's own tables.
#pragma once

#include <string_view>

namespace qxtrace {

bool IsDbiName(std::string_view name);
bool IsTitle(std::string_view title);
// Titles whose request writes its statement on the line after the title.
bool IsStatementTitle(std::string_view title);
bool IsTypeName(std::string_view name);

}  // namespace qxtrace
