// QXODBC.dll's request entry: takes one request of the block, carries it out
// through ODBC and leaves the outcome in the block. Every request starts with
// a clean outcome; a request the driver does not know is answered with an
// error, never ignored. Relies on the request block and the driver's parts.
#include <exception>
#include "drivers/odbc/OdbcDriver.h"

namespace {

void Dispatch(RequestBlock* block) {
    switch (block->Command) {
    case 1: OdbcEndTransaction(block, SQL_COMMIT); break;
    case 3: OdbcConnect(block); break;
    case 4: OdbcDisconnect(block); break;
    case 5: case 245: OdbcExecute(block); break;
    case 6: OdbcEndTransaction(block, SQL_ROLLBACK); break;
    case 7: case 8: case 9: OdbcCatalog(block); break;
    case 21: case 243: OdbcPrepare(block, false); break;
    case 22: OdbcDescribe(block); break;
    case 23: OdbcFetchNext(block); break;
    case 38: OdbcAffectedRows(block); break;
    case 53: OdbcColumnCount(block); break;
    case 170: OdbcNewDbParm(block); break;
    case 219: OdbcShutdown(block); break;
    case 224: OdbcPrepare(block, true); break;
    case 244: OdbcBindInputParameters(block); break;
    default:
        ReportDriverError(block, L"QXODBC does not support request %u", unsigned(block->Command));
    }
}

}  // namespace

extern "C" __declspec(dllexport) int32_t QXDriverEntry(RequestBlock* block) {
    if (!block) return 0;
    ClearOutcome(block);
    // Nothing may cross into the host: an exhausted heap becomes an error.
    try {
        Dispatch(block);
    } catch (const std::exception&) {
        ReportDriverError(block, L"QXODBC ran out of memory for request %u", unsigned(block->Command));
    }
    return 0;
}
