// What the OTLP export says of a request in OpenTelemetry's terms: the
// database system of a connection, the operation and the span's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// The same, made without a string of its own: the word is made in `word`
// (whose room is kept from request to request), the title or DBI name are
// the record's own.
std::string_view OperationName(const RequestRecord& r, std::string_view query, std::string& word);

// The span's name, short and of few distinct values: "PREPARE SELECT",
// "EXECUTE INSERT", "FETCH NEXT", "COMMIT".
std::string SpanName(const RequestRecord& r, const std::string& query);
// The span's name in its two parts, given the operation name `op` of the
// same request and query: the request's title (else its DBI name, else
// "request"), and the operation where it says more (else empty); the name is
// the first, or both with a blank between them.
struct SpanNameParts {
  std::string_view head;
  std::string_view op;
};
SpanNameParts SpanNameOf(const RequestRecord& r, std::string_view query, std::string_view op);

}  // namespace qxtrace
