// DBParm parsing: tables of DbParm texts and the value each keyword gets,
// and the integer reading of values.
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include "interface/RequestBlock.h"
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/support/TestFiles.h"

namespace {

// Each row becomes one run of the test below: Text is parsed, Keyword is looked up in the result,
// and Expected is the value wanted. Rows often share a Text so that both sides of a separator are
// checked.
struct DbParmCase {
    const char* Name;
    const wchar_t* Text;
    const wchar_t* Keyword;
    const wchar_t* Expected;  // null: the keyword is absent
};

// Only a comma ends a piece, and not inside apostrophes. So "S='A=1,B=2;C',D=3" gives S the whole
// "A=1,B=2;C" and D "3", while "A=1;B=2" is one piece whose value is "1;B=2". An unclosed quote
// takes the rest of the text, and of two equal keywords the first wins.
const DbParmCase dbParmCases[] = {
    {"Value0", L"QXTrace=0", L"QXTrace", L"0"},
    {"KeywordAnyCase", L"qxtrace=1", L"QXTRACE", L"1"},
    {"BlanksAroundSecond", L"  A = 1 ,  B = two words  ", L"B", L"two words"},
    {"BlanksAroundFirst", L"  A = 1 ,  B = two words  ", L"A", L"1"},
    {"Absent", L"A=1", L"B", nullptr},
    {"LongerKeywordOnly", L"AB=1", L"A", nullptr},
    {"ShorterKeywordOnly", L"A=1", L"AB", nullptr},
    {"SemicolonInValue", L"A=1;B=2", L"A", L"1;B=2"},
    {"NoKeywordAfterSemicolon", L"A=1;B=2", L"B", nullptr},
    {"QuotedValue", L"S='A=1,B=2;C',D=3", L"S", L"A=1,B=2;C"},
    {"AfterQuotedValue", L"S='A=1,B=2;C',D=3", L"D", L"3"},
    {"AfterConnectString", L"ConnectString='DSN=x;PWD=y', QXTrace = 0", L"QXTrace", L"0"},
    {"DoubledApostrophe", L"S='it''s'", L"S", L"it's"},
    {"QuotedBlanksKept", L"S=' kept blanks '", L"S", L" kept blanks "},
    {"TextAfterQuote", L"S='x' trailing,T=1", L"S", L"x"},
    {"PairAfterTextAfterQuote", L"S='x' trailing,T=1", L"T", L"1"},
    {"UnclosedQuote", L"S='never closed, B=2", L"S", L"never closed, B=2"},
    {"NothingAfterUnclosedQuote", L"S='never closed, B=2", L"B", nullptr},
    {"EmptyValue", L"A=,B=2", L"A", L""},
    {"FirstOfTwo", L"A=1,A=2", L"A", L"1"},
    {"AfterPieceWithoutEquals", L"junk,B=2", L"B", L"2"},
    {"PieceWithoutEquals", L"junk,B=2", L"junk", nullptr},
    {"EmptyKeyword", L"=5,B=2", L"", nullptr},
    {"EmptyPieces", L",,B=2,,", L"B", L"2"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DbParmCase. Without it a failing row is printed as raw bytes.
void PrintTo(const DbParmCase& c, std::ostream* out) { *out << c.Name; }

class DbParmParsing : public ::testing::TestWithParam<DbParmCase> {};

}  // namespace

TEST_P(DbParmParsing, GivesTheKeywordsValue) {
    const DbParmCase& c = GetParam();
    RequestBlock block = {};
    block.DbParmText = c.Text;
    // Counted before the open, so the comparison at the end covers the list and whatever was
    // allocated for it.
    int64_t heapStart = QxshrHeapBlocks();
    void* list = nullptr;
    ASSERT_GE(DBParmOpen(&block, &list), 0);
    ASSERT_NE(list, nullptr);
    // Starts as a non-null dummy: the null check for absent keywords then proves that DBParmGet
    // cleared it.
    const wchar_t* value = reinterpret_cast<const wchar_t*>(1);
    int32_t status = DBParmGet(&block, list, c.Keyword, &value);
    if (c.Expected) {
        EXPECT_GE(status, 0);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::wstring(value), c.Expected) << Narrow(c.Text);
    } else {
        EXPECT_LT(status, 0);
        EXPECT_EQ(value, nullptr) << Narrow(c.Text);
    }
    // The value is compared before this close and not read afterwards.
    DBParmClose(&block, list);
    EXPECT_EQ(QxshrHeapBlocks(), heapStart);
}

// Names become part of the test names, so a new row needs a unique one made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Texts, DbParmParsing, ::testing::ValuesIn(dbParmCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DbParmOpen, AbsentOrEmptyTextGivesNoList) {
    RequestBlock block = {};
    // The cast gives both elements one type, which the braced list needs.
    for (const wchar_t* text : {static_cast<const wchar_t*>(nullptr), L""}) {
        block.DbParmText = text;
        void* list = reinterpret_cast<void*>(1);
        EXPECT_LT(DBParmOpen(&block, &list), 0);
        EXPECT_EQ(list, nullptr);
    }
    const wchar_t* value = reinterpret_cast<const wchar_t*>(1);
    // A failed open leaves the caller with a null list, so reading and closing must both accept
    // one.
    EXPECT_LT(DBParmGet(&block, nullptr, L"QXTrace", &value), 0);
    EXPECT_EQ(value, nullptr);
    DBParmClose(&block, nullptr);
}

TEST(DbParmToInt, ReadsTheLeadingInteger) {
    // Reading skips blanks, takes a sign and stops at the first non-digit: " 42abc" gives 42. Text
    // without digits gives 0, so a result of 0 does not tell "0" from "abc" or null.
    struct {
        const wchar_t* Text;
        int32_t Expected;
    } cases[] = {{L"0", 0}, {L"1", 1}, {L" 42abc", 42}, {L"-7", -7}, {L"+3", 3},
                 {L"", 0},  {L"abc", 0}, {L"  ", 0}, {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(DBParmToInt(c.Text), c.Expected) << (c.Text ? Narrow(c.Text) : "null");
}
