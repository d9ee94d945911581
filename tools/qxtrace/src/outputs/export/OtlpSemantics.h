// What the OTLP export says of a request in OpenTelemetry's terms: the
// database system of a connection, the operation and the span's name, and
// a banner's date and time (local time of a zone given by its offset) as
// Unix time.
#pragma once

#include <cstdint>
#include <string>

#include "reading/LogModel.h"

namespace qxtrace {

// The db.system value of a connection: a well-known value when its DBMS text
// or the driver named in its DBParm tells the database ("sqlite",
// "postgresql", "mssql", ...), else "other_sql".
std::string DbSystemOf(const std::string& dbms, const std::string& dbparm);

// db.operation.name: the first SQL keyword ("SELECT") of `query`, the
// statement that the request runs (its own text, or the one prepared before
// an execute), else the request's title, else its DBI name; empty when the
// log shows neither.
std::string OperationName(const RequestRecord& r, const std::string& query);

// The span's name, short and of few distinct values: "PREPARE SELECT",
// "EXECUTE INSERT", "FETCH NEXT", "COMMIT".
std::string SpanName(const RequestRecord& r, const std::string& query);

// A banner's "MM/DD/YYYY HH:MM" (or "YYYY-MM-DD HH:MM"), as UTC, in
// nanoseconds since 1970; -1 when it is not a date and time.
int64_t BannerNanos(const std::string& date_time);

// "+01:00", "-05:30", "+0100", "Z" as minutes east of UTC; false when the
// text is none of these or lies beyond 14 hours.
bool ParseUtcOffset(const std::string& text, int* minutes);

}  // namespace qxtrace
