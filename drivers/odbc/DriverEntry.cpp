// QXODBC.dll's request entry: takes one request of the block, carries it out
// through ODBC and leaves the outcome in the block. Every request starts with
// a clean outcome; a request the driver does not know is answered with an
// error, never ignored. Relies on the request block and the driver's parts.
#include <exception>
#include "drivers/odbc/OdbcDriver.h"
#include "interface/CommandTable.h"

namespace {

void Dispatch(RequestBlock* block) {
    using namespace QxCommand;
    switch (block->Command) {
    case Commit: OdbcEndTransaction(block, SQL_COMMIT); break;
    case Connect: OdbcConnect(block); break;
    case Disconnect: OdbcDisconnect(block); break;
    case Execute: case ExecForInputParms: OdbcExecute(block); break;
    case Rollback: OdbcEndTransaction(block, SQL_ROLLBACK); break;
    case DatabaseInfo: case TableInfo: case ColumnsInfo: OdbcCatalog(block); break;
    case Prepare: case PrepareForInputParms: OdbcPrepare(block, false); break;
    case Describe: OdbcDescribe(block); break;
    case FetchNext: OdbcFetchNext(block); break;
    case GetAffectedRows: OdbcAffectedRows(block); break;
    case GetSelectItems: OdbcColumnCount(block); break;
    case NewDbParm: OdbcNewDbParm(block); break;
    case ShutdownInterface: OdbcShutdown(block); break;
    case PrepareWithParm: OdbcPrepare(block, true); break;
    case BindForInputParms: OdbcBindInputParameters(block); break;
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
