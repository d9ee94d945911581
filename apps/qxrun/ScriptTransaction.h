// The statements by which a script ends or begins its own transactions, as
// qxrun recognises them: BEGIN [DEFERRED|IMMEDIATE|EXCLUSIVE] [TRANSACTION]
// and START TRANSACTION; COMMIT and END [TRANSACTION]; ROLLBACK
// [TRANSACTION]; SAVEPOINT name; RELEASE [SAVEPOINT] name; ROLLBACK
// [TRANSACTION] TO [SAVEPOINT] name. WORK may stand for TRANSACTION.
#pragma once
#include <string>

enum class TransactionKind { None, Begin, Commit, Rollback, Savepoint, Release, RollbackTo };

struct TransactionStatement {
    TransactionKind Kind = TransactionKind::None;
    std::wstring Savepoint;     // the name, upper-cased, for the savepoint kinds
};

TransactionStatement ClassifyTransaction(const std::wstring& sql);
