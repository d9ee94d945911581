// qxrun's script splitting and value texts: where a statement ends, and how a
// fetched buffer of each data type is printed.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <cstring>
#include "apps/qxrun/ResultTable.h"
#include "apps/qxrun/ScriptText.h"
#include "qxtra/context/HostRecords.h"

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
    };
    for (const auto& c : cases) EXPECT_EQ(SplitStatements(c.Script), c.Statements) << c.Script;
}

TEST(ValueText, EachDataTypeIsPrintedFromItsBuffer) {
    int32_t longValue = -42;
    int16_t intValue = -32768;
    double floatValue = -2.25;
    DateTimeValue stamp{5, 124, 11, 31, 23, 59, 58};
    DateTimeValue whole{0, 100, 0, 1, 0, 0, 0};
    DECIMAL decimal{};
    wchar_t decimalText[] = L"12.34";
    ASSERT_EQ(VarDecFromStr(decimalText, LOCALE_INVARIANT, 0, &decimal), S_OK);

    EXPECT_EQ(FormatValue(QxVChar, 3, L"abc"), L"abc");
    EXPECT_EQ(FormatValue(QxLong, 0, &longValue), L"-42");
    EXPECT_EQ(FormatValue(QxInt, 0, &intValue), L"-32768");
    EXPECT_EQ(FormatValue(QxFloat, 0, &floatValue), L"-2.25");
    EXPECT_EQ(FormatValue(QxDecimal, 0, &decimal), L"12.34");
    EXPECT_EQ(FormatValue(QxDateTime, 0, &stamp), L"2024-12-31 23:59:58.000005");
    EXPECT_EQ(FormatValue(QxDateTime, 0, &whole), L"2000-01-01 00:00:00");
    EXPECT_EQ(FormatValue(QxLong, -1, &longValue), L"NULL");
    EXPECT_EQ(FormatValue(QxLong, -2, &longValue), L"BAD CONVERSION");
}

TEST(ValueText, TableColumnsAreAlignedWithoutTrailingBlanks) {
    ResultTable table{{L"id", L"name"}, {{L"1", L"abc"}, {L"1000", L"x"}}};
    EXPECT_EQ(RenderTable(table), L"id   | name\n"
                                  L"---- | ----\n"
                                  L"1    | abc\n"
                                  L"1000 | x\n");
}
