// qxrun's script splitting and value texts: where a statement ends, and how a
// fetched buffer of each data type is printed.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <cstring>
#include "apps/qxrun/ResultTable.h"
#include "apps/qxrun/ScriptText.h"
#include "apps/qxrun/ScriptTransaction.h"
#include "interface/HostRecords.h"
#include "tests/support/TestFiles.h"

// Table-driven checks of qxrun's text handling on both sides of a run. A script is cut into
// statements, one statement is classified as transaction control or not, a fetched buffer becomes
// text by its type code and indicator, and a table of such texts is rendered in aligned columns.
// The tests call these functions directly on literals, so they need no connection and share no
// state.
TEST(ScriptSplit, SemicolonsEndStatementsOnlyOutsideQuotesAndComments) {
    struct Case {
        const wchar_t* Script;
        std::vector<std::wstring> Statements;
    } cases[] = {
        {L"select 1; select 2", {L"select 1", L"select 2"}},
        {L"insert into t values ('a;b');", {L"insert into t values ('a;b')"}},
        {L"select 'it''s; here' ; x", {L"select 'it''s; here'", L"x"}},
        {L"select \"odd;name\" from t", {L"select \"odd;name\" from t"}},
        {L"-- a; comment\nselect 1; -- tail;\n", {L"select 1"}},
        {L"/* a; b */ select /* ; */ 2;", {L"select   2"}},
        {L" ;;\n ; ", {}},
        {L"select 'unterminated; quote", {L"select 'unterminated; quote"}},
        {L"select `back;ticked`, `a``;b` from t; x", {L"select `back;ticked`, `a``;b` from t", L"x"}},
        {L"select [brack;eted] from t; x", {L"select [brack;eted] from t", L"x"}},
        {L"create trigger g after insert on t begin insert into u values (1); update u set a = 2; end; select 1",
         {L"create trigger g after insert on t begin insert into u values (1); update u set a = 2; end",
          L"select 1"}},
        {L"CREATE TEMP TRIGGER g BEFORE DELETE ON t WHEN old.a > 0 BEGIN\n"
         L"  SELECT CASE WHEN old.a = 1 THEN RAISE(ABORT, 'no; never') ELSE 0 END;\n"
         L"  DELETE FROM u;\nEND;\nselect 2;",
         {L"CREATE TEMP TRIGGER g BEFORE DELETE ON t WHEN old.a > 0 BEGIN\n"
          L"  SELECT CASE WHEN old.a = 1 THEN RAISE(ABORT, 'no; never') ELSE 0 END;\n"
          L"  DELETE FROM u;\nEND",
          L"select 2"}},
        // A transaction's BEGIN is a statement of its own; so is END.
        {L"begin; insert into t values (1); end; create table begin_end (x)",
         {L"begin", L"insert into t values (1)", L"end", L"create table begin_end (x)"}},
    };
    // In the trigger cases the END of a CASE must not be taken for the END of the body, or the
    // second trigger would be cut right after its SELECT.
    for (const auto& c : cases) EXPECT_EQ(SplitStatements(c.Script), c.Statements) << c.Script;
}

TEST(ScriptTransaction, TheScriptsOwnTransactionStatementsAreRecognised) {
    using K = TransactionKind;
    // Savepoint is the expected name after folding to upper case, which applies to quoted names
    // too: "my point" loses its quotes and becomes MY POINT. Kinds without a name expect an empty
    // text.
    struct Case {
        const wchar_t* Sql;
        TransactionKind Kind;
        const wchar_t* Savepoint;
    } cases[] = {
        {L"BEGIN", K::Begin, L""},
        {L"begin immediate transaction", K::Begin, L""},
        {L"START TRANSACTION", K::Begin, L""},
        {L"commit work", K::Commit, L""},
        {L"END", K::Commit, L""},
        {L"end transaction", K::Commit, L""},
        {L"rollback", K::Rollback, L""},
        {L"ROLLBACK TRANSACTION TO SAVEPOINT sp1", K::RollbackTo, L"SP1"},
        {L"rollback to \"my point\"", K::RollbackTo, L"MY POINT"},
        {L"savepoint a", K::Savepoint, L"A"},
        {L"release savepoint a", K::Release, L"A"},
        {L"release a", K::Release, L"A"},
        {L"begin insert into t values (1); end", K::None, L""},
        {L"commit and chain now", K::None, L""},
        {L"select 'begin'", K::None, L""},
        {L"endless", K::None, L""},
    };
    // The whole statement has to fit a known form, not just its first word, so "commit and chain
    // now" and a BEGIN followed by an insert are None.
    for (const auto& c : cases) {
        TransactionStatement t = ClassifyTransaction(c.Sql);
        EXPECT_EQ(int(t.Kind), int(c.Kind)) << c.Sql;
        EXPECT_EQ(t.Savepoint, c.Savepoint) << c.Sql;
    }
}

TEST(ValueText, EachDataTypeIsPrintedFromItsBuffer) {
    int32_t longValue = -42;
    int16_t intValue = -32768;
    double floatValue = -2.25;
    // The fields run from microseconds, then year since 1900 and month from zero, down to seconds:
    // 124 and 11 print as 2024-12, and the leading 5 as .000005.
    DateTimeValue stamp{5, 124, 11, 31, 23, 59, 58};
    // With zero microseconds the fraction is left out instead of printed as .000000.
    DateTimeValue whole{0, 100, 0, 1, 0, 0, 0};
    DECIMAL decimal{};
    wchar_t decimalText[] = L"12.34";
    // The invariant locale makes the point a decimal separator whatever the user's settings are.
    // Without a valid decimal the later expectation would mean nothing, hence the assert.
    ASSERT_EQ(VarDecFromStr(decimalText, LOCALE_INVARIANT, 0, &decimal), S_OK);

    EXPECT_EQ(FormatValue(QxVChar, 3, L"abc"), L"abc");
    EXPECT_EQ(FormatValue(QxLong, 0, &longValue), L"-42");
    EXPECT_EQ(FormatValue(QxInt, 0, &intValue), L"-32768");
    EXPECT_EQ(FormatValue(QxFloat, 0, &floatValue), L"-2.25");
    EXPECT_EQ(FormatValue(QxDecimal, 0, &decimal), L"12.34");
    EXPECT_EQ(FormatValue(QxDateTime, 0, &stamp), L"2024-12-31 23:59:58.000005");
    EXPECT_EQ(FormatValue(QxDateTime, 0, &whole), L"2000-01-01 00:00:00");
    // A DATE shows no time, a TIME no date.
    EXPECT_EQ(FormatValue(QxDate, 0, &whole), L"2000-01-01");
    EXPECT_EQ(FormatValue(QxTime, 0, &stamp), L"23:59:58.000005");
    // A negative indicator outranks the buffer, which still holds -42: -1 stands for null and -2
    // for a failed conversion.
    EXPECT_EQ(FormatValue(QxLong, -1, &longValue), L"NULL");
    EXPECT_EQ(FormatValue(QxLong, -2, &longValue), L"BAD CONVERSION");
}

TEST(ValueText, TableColumnsAreAlignedByDisplayWidth) {
    // Wide (CJK, emoji) characters take two columns, a combining mark none.
    ResultTable table{{L"name", L"n"},
                      {{L"\u6570\u636E", L"1"}, {L"e\u0301te\u0301", L"2"}, {L"\U0001F600!", L"3"}, {L"ab", L"4"}}};
    // The first column is four wide, as "name" and two CJK characters both are. The accented "ete"
    // takes three columns despite its five characters, so it gets one blank of padding before the
    // separator.
    EXPECT_EQ(Narrow(RenderTable(table)), Narrow(L"name | n\n"
                                                 L"---- | -\n"
                                                 L"\u6570\u636E | 1\n"
                                                 L"e\u0301te\u0301  | 2\n"
                                                 L"\U0001F600!  | 3\n"
                                                 L"ab   | 4\n"));
    // Two for the fullwidth A, two for the hiragana letter, one for x and none for the zero width
    // joiner make 5.
    EXPECT_EQ(DisplayWidth(L"\uFF21\u3042x\u200D"), 5u);
}

TEST(ValueText, TableColumnsAreAlignedWithoutTrailingBlanks) {
    ResultTable table{{L"id", L"name"}, {{L"1", L"abc"}, {L"1000", L"x"}}};
    // Only columns before the last are padded: "abc" ends its line although its header is four
    // wide.
    EXPECT_EQ(RenderTable(table), L"id   | name\n"
                                  L"---- | ----\n"
                                  L"1    | abc\n"
                                  L"1000 | x\n");
}

// A value with line breaks keeps the values after it under their headers.
TEST(ValueText, ValuesWithLineBreaksKeepTheirColumns) {
    ResultTable table{{L"id", L"note", L"n"}, {{L"1", L"line\nbreak\r\nthird", L"x"}, {L"2", L"a\rb", L"y"}}};
    // The note column is as wide as its longest piece, 5, not as the whole value. "\r\n" counts as
    // one break and a lone "\r" as one too, and a continuation line stops at the bar when nothing
    // follows it.
    EXPECT_EQ(RenderTable(table), L"id | note  | n\n"
                                  L"-- | ----- | -\n"
                                  L"1  | line  | x\n"
                                  L"   | break |\n"
                                  L"   | third |\n"
                                  L"2  | a     | y\n"
                                  L"   | b     |\n");
}
