// What a request is, from its title: the one classification that the
// assembler (which requests deliver rows) and the annotation stage (which
// statement a request works on, which bar colour it gets) both use.
#pragma once

#include <cstdint>
#include <string_view>

namespace qxtrace {

enum class RequestKind : uint8_t {
  kOther,         // catalog and information requests, DBParm changes, untitled requests
  kConnect,       // CONNECT (any form), LOGIN
  kDisconnect,    // DISCONNECT, SHUTDOWN DATABASE INTERFACE
  kStatement,     // a request that carries a statement's text (PREPARE, COMPILE, EXECUTE with text, ...)
  kExecute,       // EXECUTE of the statement before it
  kDescribe,      // DESCRIBE, DESCRIBE SELECT
  kBind,          // BIND VALUES, BIND SELECT OUTPUT BUFFER
  kColumnCount,   // GET NUMBER OF COLUMNS SELECTED
  kAffectedRows,  // GET AFFECTED ROWS
  kFetch,         // FETCH NEXT, FETCH FIRST, ...
  kNextResultSet, // NEXT RESULT SET
  kCommit,
  kRollback,
  kBegin,         // BEGIN TRANSACTION
};

// How the timeline and the exports group requests.
enum class RequestGroup : uint8_t { kStatement, kFetch, kTransaction, kConnect, kOther };

// `title`: the request's title ("FETCH NEXT"); `carries_text`: the request
// wrote a statement text of its own.
RequestKind ClassifyTitle(std::string_view title, bool carries_text);

RequestGroup GroupOf(RequestKind k);

// The requests that work on the statement before them on their connection:
// its execute, describe, binds, fetches, affected rows, and the commit or
// rollback that ends it.
bool WorksOnStatement(RequestKind k);

// After these, the connection's next request works on no statement.
inline bool EndsStatement(RequestKind k) { return k == RequestKind::kCommit || k == RequestKind::kRollback; }

// The lower-case name used in the exports and the requests table ("fetch").
const char* KindName(RequestKind k);

}  // namespace qxtrace
