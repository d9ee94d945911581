// DBParm parsing: tables of DbParm texts and the value each keyword gets,
// and the integer reading of values.
#include <gtest/gtest.h>
#include <cctype>
#include <ostream>
#include <string>
#include "qxtra/context/RequestBlock.h"
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/support/TestFiles.h"

namespace {

struct DbParmCase {
    const wchar_t* Text;
    const wchar_t* Keyword;
    const wchar_t* Expected;  // null: the keyword is absent
};

const DbParmCase dbParmCases[] = {
    {L"QXTrace=0", L"QXTrace", L"0"},
    {L"qxtrace=1", L"QXTRACE", L"1"},
    {L"  A = 1 ,  B = two words  ", L"B", L"two words"},
    {L"  A = 1 ,  B = two words  ", L"A", L"1"},
    {L"A=1", L"B", nullptr},
    {L"AB=1", L"A", nullptr},
    {L"A=1", L"AB", nullptr},
    {L"A=1;B=2", L"A", L"1;B=2"},
    {L"A=1;B=2", L"B", nullptr},
    {L"S='A=1,B=2;C',D=3", L"S", L"A=1,B=2;C"},
    {L"S='A=1,B=2;C',D=3", L"D", L"3"},
    {L"ConnectString='DSN=x;PWD=y', QXTrace = 0", L"QXTrace", L"0"},
    {L"S='it''s'", L"S", L"it's"},
    {L"S=' kept blanks '", L"S", L" kept blanks "},
    {L"S='x' trailing,T=1", L"S", L"x"},
    {L"S='x' trailing,T=1", L"T", L"1"},
    {L"S='never closed, B=2", L"S", L"never closed, B=2"},
    {L"S='never closed, B=2", L"B", nullptr},
    {L"A=,B=2", L"A", L""},
    {L"A=1,A=2", L"A", L"1"},
    {L"junk,B=2", L"B", L"2"},
    {L"junk,B=2", L"junk", nullptr},
    {L"=5,B=2", L"", nullptr},
    {L",,B=2,,", L"B", L"2"},
};

// Names the case after its text and keyword, in letters and digits only.
void PrintTo(const DbParmCase& c, std::ostream* out) {
    for (const std::string& part : {Narrow(c.Text), std::string("_"), Narrow(c.Keyword)})
        for (char ch : part) *out << (isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
}

class DbParmParsing : public ::testing::TestWithParam<DbParmCase> {};

}  // namespace

TEST_P(DbParmParsing, GivesTheKeywordsValue) {
    const DbParmCase& c = GetParam();
    RequestBlock block = {};
    block.DbParmText = c.Text;
    int64_t heapStart = QxshrHeapBlocks();
    void* list = nullptr;
    ASSERT_GE(DBParmOpen(&block, &list), 0);
    ASSERT_NE(list, nullptr);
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
    DBParmClose(&block, list);
    EXPECT_EQ(QxshrHeapBlocks(), heapStart);
}

INSTANTIATE_TEST_SUITE_P(Texts, DbParmParsing, ::testing::ValuesIn(dbParmCases));

TEST(DbParmOpen, AbsentOrEmptyTextGivesNoList) {
    RequestBlock block = {};
    for (const wchar_t* text : {static_cast<const wchar_t*>(nullptr), L""}) {
        block.DbParmText = text;
        void* list = reinterpret_cast<void*>(1);
        EXPECT_LT(DBParmOpen(&block, &list), 0);
        EXPECT_EQ(list, nullptr);
    }
    const wchar_t* value = reinterpret_cast<const wchar_t*>(1);
    EXPECT_LT(DBParmGet(&block, nullptr, L"QXTrace", &value), 0);
    EXPECT_EQ(value, nullptr);
    DBParmClose(&block, nullptr);
}

TEST(DbParmToInt, ReadsTheLeadingInteger) {
    struct {
        const wchar_t* Text;
        int32_t Expected;
    } cases[] = {{L"0", 0}, {L"1", 1}, {L" 42abc", 42}, {L"-7", -7}, {L"+3", 3},
                 {L"", 0},  {L"abc", 0}, {L"  ", 0}, {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(DBParmToInt(c.Text), c.Expected) << (c.Text ? Narrow(c.Text) : "null");
}
