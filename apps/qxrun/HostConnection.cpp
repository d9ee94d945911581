// qxrun's connection: builds the request block as a host does (connection
// texts, a pool of QXSHR, DBMS text), binds the trace module or the driver,
// and sends each statement through prepare, describe, column count, execute,
// fetch or affected rows, and commit. Relies on QXSHR and the request block.
#include <algorithm>
#include <cwctype>
#include <iterator>
#include "apps/qxrun/HostConnection.h"
#include "apps/qxrun/BlockPlacement.h"
#include "apps/qxrun/ResultTable.h"
#include "apps/qxrun/ScriptTransaction.h"
#include "interface/CommandTable.h"
#include "interface/HostRecords.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
#include "runtime/qxshr/QxshrSettings.h"

namespace {

const wchar_t* TextOrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : folder.substr(0, slash);
}

}  // namespace

HostConnection::HostConnection(const QxrunOptions& options, int index)
    : dbms_(options.Dbms), dbparm_(options.DbParm), logId_(options.LogId), database_(options.Database),
      server_(options.Server), lock_(options.Lock) {
    // The block is zeroed as a host hands it out: no trace context, no state.
    block_ = AllocateRequestBlock(index);
    CopyBounded(block_->DbmsText, sizeof block_->DbmsText / sizeof(wchar_t), dbms_.c_str());
    block_->LogId = TextOrNull(logId_);
    block_->DatabaseName = TextOrNull(database_);
    block_->ServerName = TextOrNull(server_);
    block_->LockValue = TextOrNull(lock_);
    block_->DbParmText = TextOrNull(dbparm_);
    block_->MemoryPool = QxshrPoolCreate();
    block_->ProductFlags = 0;
}

HostConnection::~HostConnection() {
    std::wstring ignored;
    Close(&ignored);
    QxshrPoolDestroy(block_->MemoryPool);
    FreeRequestBlock(block_);
}

bool HostConnection::Bind(std::wstring* error) {
    std::wstring library;
    if (IsTracedDbms(dbms_)) {
        // A traced connection goes to the trace module, which binds the driver
        // named after the first word itself.
        library = ProgramFolder() + L"\\QXTRA.dll";
        HMODULE module = LoadLibraryW(library.c_str());
        if (module) entry_ = reinterpret_cast<DriverEntry>(reinterpret_cast<void*>(GetProcAddress(module, "TraceMainDispatcher")));
    } else {
        std::wstring name = dbms_;
        for (auto& c : name) c = wchar_t(towupper(c));
        while (!name.empty() && name.back() == L' ') name.pop_back();
        wchar_t moduleName[300] = L"";
        HostDriverModuleName(block_->MemoryPool, block_->ProductFlags, moduleName, name.c_str(), 0);
        library = moduleName;
        HMODULE module = moduleName[0] ? LoadLibraryW(moduleName) : nullptr;
        if (module) entry_ = HostDriverEntry(moduleName, module);
    }
    if (!entry_) *error = L"DBMS " + dbms_ + L" is not supported here: no request entry in " +
                          (library.empty() ? L"(no library)" : library);
    return entry_ != nullptr;
}

void HostConnection::Request(uint32_t command) {
    block_->Command = command;
    entry_(block_);
}

std::wstring HostConnection::Outcome() const {
    wchar_t head[64];
    FormatBounded(head, 64, L"ERROR %d", int(block_->ReturnCode));
    std::wstring text = head;
    if (block_->DbErrorCode) {
        FormatBounded(head, 64, L" (rc %d)", int(block_->DbErrorCode));
        text += head;
    }
    if (block_->MessageText[0]) text += std::wstring(L": ") + block_->MessageText;
    return text;
}

bool HostConnection::DbParmNumber(const wchar_t* keyword, int32_t* number) {
    void* list = nullptr;
    const wchar_t* value = nullptr;
    bool found = false;
    if (DBParmOpen(block_, &list) >= 0 && list) {
        found = DBParmGet(block_, list, keyword, &value) >= 0 && value;
        if (found) *number = DBParmToInt(value);
        DBParmClose(block_, list);
    }
    return found;
}

bool HostConnection::TraceOutputOff() {
    int32_t on = 1;
    return DbParmNumber(L"QXTrace", &on) && on == 0;
}

bool HostConnection::Connect(std::wstring* error) {
    Request(QxCommand::Connect);
    connected_ = block_->ReturnCode == 0;
    int32_t autoCommit = 0;
    autoCommit_ = DbParmNumber(L"AutoCommit", &autoCommit) && autoCommit != 0;
    if (!connected_) *error = Outcome();
    return connected_;
}

bool HostConnection::RunSql(const std::wstring& sql, bool commit, std::wstring* out) {
    block_->SqlText = sql.c_str();
    // Inside the script's own transaction a failure is the script's to
    // handle (its ROLLBACK or COMMIT), as in any SQL shell.
    auto fail = [&] {
        *out += Outcome() + L"\n";
        block_->SqlText = nullptr;
        if (commit) Request(QxCommand::Rollback);
        return false;
    };
    Request(QxCommand::Prepare);
    if (block_->ReturnCode) return fail();
    Request(QxCommand::Describe);
    if (block_->ReturnCode) return fail();
    Request(QxCommand::GetSelectItems);
    if (block_->ReturnCode) return fail();
    int32_t columns = int32_t(block_->ResultValue);
    Request(QxCommand::Execute);
    if (block_->ReturnCode) return fail();

    bool ok = true;
    if (columns > 0 && block_->ResultSet) {
        ResultTable table;
        std::wstring notes;
        HostList* list = block_->ResultSet;
        for (HostListNode* node = list->Head; node && node->Element; node = node->Next) {
            const auto* column = static_cast<const ColumnDescriptor*>(node->Element);
            table.Headers.push_back(column->Name ? column->Name : L"");
            if (node == list->Tail) break;
        }
        bool fetchFailed = false;
        for (;;) {
            Request(QxCommand::FetchNext);
            int32_t rc = block_->ReturnCode;
            if (rc == 1) break;
            if (rc != 0 && rc != 2) {
                fetchFailed = true;
                break;
            }
            std::vector<std::wstring> row;
            for (HostListNode* node = list->Head; node && node->Element; node = node->Next) {
                const auto* column = static_cast<const ColumnDescriptor*>(node->Element);
                int32_t indicator = column->Indicator ? *column->Indicator : 0;
                row.push_back(FormatValue(column->TypeCode, indicator, column->ValueBuffer));
                // A driver that could not convert a value has not given it.
                if (indicator == -2) {
                    wchar_t where[64];
                    FormatBounded(where, 64, L"BAD CONVERSION in row %d, column ", int(table.Rows.size() + 1));
                    notes += where + table.Headers[row.size() - 1] + L": the driver could not convert its value\n";
                    ok = false;
                }
                if (node == list->Tail) break;
            }
            table.Rows.push_back(row);
            if (rc == 2) {
                wchar_t where[48];
                FormatBounded(where, 48, L"TRUNCATED in row %d: ", int(table.Rows.size()));
                notes += where + std::wstring(block_->MessageText) + L"\n";
                ok = false;
            }
        }
        // The rows that came before a failed fetch are still shown.
        *out += RenderTable(table) + notes;
        if (fetchFailed) {
            wchar_t where[48];
            FormatBounded(where, 48, L"FETCH of row %d failed: ", int(table.Rows.size() + 1));
            *out += where;
            return fail();
        }
        wchar_t count[48];
        FormatBounded(count, 48, table.Rows.size() == 1 ? L"(%d row)\n" : L"(%d rows)\n", int(table.Rows.size()));
        *out += count;
    } else {
        Request(QxCommand::GetAffectedRows);
        if (block_->ReturnCode) return fail();
        // A statement without a row count (DDL) answers a negative number.
        int32_t rows = int32_t(block_->ResultValue);
        wchar_t count[64];
        FormatBounded(count, 64, rows < 0 ? L"OK\n" : rows == 1 ? L"OK, %d row affected\n" : L"OK, %d rows affected\n",
                      int(rows));
        *out += count;
    }
    block_->SqlText = nullptr;
    if (!commit) return ok;
    Request(QxCommand::Commit);
    // A commit that failed leaves its transaction open; rolled back, it
    // cannot make the statements after it fail the same way.
    if (block_->ReturnCode) return fail();
    return ok;
}

// The host's commit or rollback request for the script's COMMIT, END or
// ROLLBACK; a failed commit is rolled back.
bool HostConnection::EndScriptTransaction(bool commit, std::wstring* out) {
    transactionOpen_ = false;
    savepoints_.clear();
    Request(commit ? QxCommand::Commit : QxCommand::Rollback);
    if (block_->ReturnCode == 0) {
        *out += commit ? L"OK, committed\n" : L"OK, rolled back\n";
        return true;
    }
    *out += Outcome() + L"\n";
    if (commit) Request(QxCommand::Rollback);
    return false;
}

bool HostConnection::RunStatement(const std::wstring& sql, int number, std::wstring* out) {
    // With AutoCommit the data source itself keeps the script's BEGIN,
    // COMMIT and savepoints; qxrun's commits then change nothing.
    if (autoCommit_) return RunSql(sql, true, out);
    const TransactionStatement t = ClassifyTransaction(sql);
    switch (t.Kind) {
    case TransactionKind::Begin:
        if (transactionOpen_) {
            *out += L"ERROR: a transaction is already open (begun by statement " + std::to_wstring(begunBy_) +
                    L")\n";
            return false;
        }
        // The driver begins a transaction before every statement; qxrun
        // now leaves it open until the script ends it.
        transactionOpen_ = true;
        begunBySavepoint_ = false;
        begunBy_ = number;
        *out += L"OK, transaction begun\n";
        return true;
    case TransactionKind::Commit: case TransactionKind::Rollback:
        if (!transactionOpen_) {
            *out += std::wstring(L"ERROR: no transaction is open to ") +
                    (t.Kind == TransactionKind::Commit ? L"commit" : L"roll back") + L"\n";
            return false;
        }
        return EndScriptTransaction(t.Kind == TransactionKind::Commit, out);
    case TransactionKind::Savepoint:
        if (!RunSql(sql, false, out)) return transactionOpen_ ? false : (Request(QxCommand::Rollback), false);
        if (!transactionOpen_) {
            // A savepoint outside a transaction begins one, which the
            // release of that savepoint commits.
            transactionOpen_ = true;
            begunBySavepoint_ = true;
            begunBy_ = number;
        }
        savepoints_.push_back(t.Savepoint);
        return true;
    case TransactionKind::Release: {
        if (!RunSql(sql, !transactionOpen_, out)) return false;
        auto named = std::find(savepoints_.rbegin(), savepoints_.rend(), t.Savepoint);
        if (named != savepoints_.rend()) savepoints_.erase(std::next(named).base(), savepoints_.end());
        if (transactionOpen_ && begunBySavepoint_ && savepoints_.empty()) {
            transactionOpen_ = false;
            Request(QxCommand::Commit);
            if (block_->ReturnCode) {
                *out += Outcome() + L"\n";
                Request(QxCommand::Rollback);
                return false;
            }
        }
        return true;
    }
    case TransactionKind::RollbackTo:
    case TransactionKind::None:
        return RunSql(sql, !transactionOpen_, out);
    }
    return false;
}

bool HostConnection::FinishScript(std::wstring* out) {
    if (!transactionOpen_) return true;
    transactionOpen_ = false;
    savepoints_.clear();
    Request(QxCommand::Rollback);
    *out += L"qxrun: the transaction begun by statement " + std::to_wstring(begunBy_) +
            L" was never committed: rolled back\n";
    return false;
}

void HostConnection::Close(std::wstring* out) {
    if (closed_ || !entry_) return;
    closed_ = true;
    if (connected_) {
        Request(QxCommand::Disconnect);
        if (block_->ReturnCode) *out += L"DISCONNECT " + Outcome() + L"\n";
        connected_ = false;
    }
    // Shutdown frees what the driver (and the trace) hold for this block.
    Request(QxCommand::ShutdownInterface);
}

std::wstring HostConnection::LinePrefix() const {
    wchar_t prefix[40] = L"";
    wsprintfW(prefix, L"(%p): ", static_cast<void*>(block_));
    return prefix;
}
