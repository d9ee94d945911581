// One connection of qxrun as a host holds it: its request block, memory pool
// and driver entry (the trace module's TraceMainDispatcher or the driver's
// QXDriverEntry), and the DBI requests a host sends for each statement.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "apps/qxrun/CommandLine.h"
#include "interface/RequestBlock.h"
#include "qxtra/host/HostApi.h"

class HostConnection {
public:
    // index: the connection's number in this process, from 0.
    HostConnection(const QxrunOptions& options, int index);
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Finds the entry the DBMS text names; false with a message when none.
    bool Bind(std::wstring* error);
    // Connect (3); false with the error text when it fails.
    bool Connect(std::wstring* error);
    // Runs statement number of the script; appends what it printed to
    // *out; false on failure. Without AutoCommit, the script's BEGIN,
    // COMMIT, ROLLBACK and savepoints decide where its transactions end:
    // qxrun commits after a statement only outside them.
    bool RunStatement(const std::wstring& sql, int number, std::wstring* out);
    // After the last statement: a transaction the script left open is
    // rolled back and said; false then.
    bool FinishScript(std::wstring* out);
    // Whether the DBParm switches the trace's output off (QXTrace=0): the
    // trace then writes no log at all.
    bool TraceOutputOff();
    // Disconnect (4) when connected, then shutdown (219).
    void Close(std::wstring* out);
    // "(%p): " of the block, with which the trace begins this connection's lines.
    std::wstring LinePrefix() const;

private:
    void Request(uint32_t command);
    // Prepare to fetch or affected rows; commit (or rollback after a
    // failure) when commit is set.
    bool RunSql(const std::wstring& sql, bool commit, std::wstring* out);
    bool EndScriptTransaction(bool commit, std::wstring* out);
    // The number of a DBParm keyword; false when the DBParm lacks it.
    bool DbParmNumber(const wchar_t* keyword, int32_t* number);
    std::wstring Outcome() const;   // "ERROR rc (rc n): message"

    std::wstring dbms_, dbparm_, logId_, database_, server_, lock_;
    RequestBlock* block_ = nullptr;
    DriverEntry entry_ = nullptr;
    bool connected_ = false;
    bool closed_ = false;
    bool autoCommit_ = false;           // the DBParm's AutoCommit
    bool transactionOpen_ = false;      // the script's own transaction
    bool begunBySavepoint_ = false;
    int begunBy_ = 0;                   // the statement that began it
    std::vector<std::wstring> savepoints_;
};
