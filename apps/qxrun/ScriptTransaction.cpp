// Recognises a script's transaction statements; see ScriptTransaction.h.
// A statement is read as words (names in "", ``, [] are one word each);
// one with more words than its form allows is an ordinary statement.
#include "apps/qxrun/ScriptTransaction.h"
#include <cwctype>
#include <vector>

namespace {

// Upper-casing comes last and covers quoted names too, so keywords and savepoint names compare
// alike in any letter case.
std::vector<std::wstring> Words(const std::wstring& sql) {
    std::vector<std::wstring> words;
    size_t i = 0, n = sql.size();
    while (i < n) {
        wchar_t c = sql[i];
        if (iswspace(c)) {
            ++i;
        } else if (c == L'"' || c == L'`' || c == L'[') {
            wchar_t close = c == L'[' ? L']' : c;
            size_t end = sql.find(close, i + 1);
            // An unclosed quote takes the rest of the text as its word; i then becomes n + 1,
            // which still ends the loop.
            end = end == std::wstring::npos ? n : end;
            words.push_back(sql.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (iswalnum(c) || c == L'_') {
            // A '$' can continue a word but not begin one: a$1 is one word, $a is two.
            size_t end = i;
            while (end < n && (iswalnum(sql[end]) || sql[end] == L'_' || sql[end] == L'$')) ++end;
            words.push_back(sql.substr(i, end - i));
            i = end;
        } else {
            // Punctuation counts as a word, so SAVEPOINT a.b gives four words and stays an
            // ordinary statement.
            words.push_back(std::wstring(1, c));
            ++i;
        }
    }
    for (auto& word : words)
        for (auto& ch : word) ch = wchar_t(towupper(ch));
    return words;
}

bool IsTransactionWord(const std::wstring& word) { return word == L"TRANSACTION" || word == L"WORK"; }

}  // namespace

TransactionStatement ClassifyTransaction(const std::wstring& sql) {
    TransactionStatement result;
    std::vector<std::wstring> w = Words(sql);
    size_t n = w.size();
    if (n == 0) return result;
    // Index of the first word not yet matched; w[0] is tested by the branches. A form fits only if
    // its words are used up exactly.
    size_t at = 1;
    auto optional = [&](bool (*is)(const std::wstring&)) {
        if (at < n && is(w[at])) ++at;
    };
    if (w[0] == L"BEGIN") {
        if (at < n && (w[at] == L"DEFERRED" || w[at] == L"IMMEDIATE" || w[at] == L"EXCLUSIVE")) ++at;
        optional(IsTransactionWord);
        // BEGIN IMMEDIATE TRANSACTION moves at from 1 to 3, which equals n; one further word would
        // leave Kind at None.
        if (at == n) result.Kind = TransactionKind::Begin;
    } else if (w[0] == L"START" && n == 2 && w[1] == L"TRANSACTION") {
        result.Kind = TransactionKind::Begin;
    } else if (w[0] == L"COMMIT" || w[0] == L"END") {
        optional(IsTransactionWord);
        if (at == n) result.Kind = TransactionKind::Commit;
    } else if (w[0] == L"ROLLBACK") {
        optional(IsTransactionWord);
        if (at == n) {
            result.Kind = TransactionKind::Rollback;
        } else if (w[at] == L"TO") {
            ++at;
            if (at < n && w[at] == L"SAVEPOINT") ++at;
            // Exactly one word, the name, must remain: ROLLBACK TO SAVEPOINT A arrives with at 3
            // and n 4.
            if (at + 1 == n) result = {TransactionKind::RollbackTo, w[at]};
        }
    } else if (w[0] == L"SAVEPOINT" && n == 2) {
        result = {TransactionKind::Savepoint, w[1]};
    } else if (w[0] == L"RELEASE") {
        if (at < n && w[at] == L"SAVEPOINT") ++at;
        if (at + 1 == n) result = {TransactionKind::Release, w[at]};
    }
    return result;
}
