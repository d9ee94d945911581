// Lines of statement and catalog requests: the examples of every form, and
// the missing texts and records each form must survive.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qxtra/format/StatementText.h"
#include "tests/format/WriterFixture.h"

namespace {

// One row of the table: the command code, a function that fills the request block, the writer
// under test and the log it must produce. A new form is covered by adding a row, with no new test
// body.
struct StatementCase {
    const char* Name;
    uint32_t Command;
    // Runs after Command is set, on a block that is otherwise zeroed apart from its memory pool,
    // so a field left out here reaches the writer as null or 0.
    std::function<void(RequestBlock&)> Setup;
    void (*Writer)(TraceContext*);
    // An empty list means the writer must leave the log untouched, while an entry of L"" still
    // expects a line break and the prefix with nothing after them.
    std::vector<std::wstring> Lines;  // each preceded by "\r\n" and the prefix
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const StatementCase& c, std::ostream* out) { *out << c.Name; }

// These records live at namespace scope because the block stores only their addresses, and the
// setups capture nothing. The ValidateTable cases also pass a column record through SqlText, which
// then points to a record and not to characters.
const ColumnNameRecord ColumnId{L"ID"};
// A null name, unlike the empty strings of TableEmpty: COLUMN_INFO still writes "name=" for it,
// but VALIDATE TABLE drops the whole COLUMN part.
const ColumnNameRecord ColumnNone{nullptr};
const TableCheckRecord TableEmp{L"EMP", L"dbo"};
const TableCheckRecord TableEmpty{L"", L""};
const BlobWriteRecord Blob100{100};
const BlobWriteRecord BlobMinus1{-1};

class StatementTextTest : public WriterTest,
                          public ::testing::WithParamInterface<StatementCase> {};

TEST_P(StatementTextTest, WritesTheLinesOfItsForm) {
    const StatementCase& c = GetParam();
    Block().Command = c.Command;
    c.Setup(Block());
    c.Writer(Context());
    std::wstring expected;
    // The prefix holds the address of this test's own block, so the full text can only be built
    // here and not in the table.
    for (const std::wstring& line : c.Lines) expected += Line(line);
    EXPECT_LOG(expected, Log());
}

// 5007 characters with the leading "SELECT ". It must outlive the setup call, since SqlText keeps
// the pointer from c_str() until the writer has run.
const std::wstring LongStatement = L"SELECT " + std::wstring(5000, L'x');

// The last argument turns each case's Name into the test's suffix, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, StatementTextTest,
    ::testing::Values(
        StatementCase{"Prepare", 21, [](RequestBlock& b) { b.SqlText = L"SELECT 1"; },
                      WriteStatementLines, {L"PREPARE:", L"SELECT 1"}},
        StatementCase{"PrepareWithoutText", 21, [](RequestBlock&) {}, WriteStatementLines,
                      {L"PREPARE:", L""}},
        // Statement texts go to the log whole, however long.
        StatementCase{"LongStatementIsNotCut", 88,
                      [](RequestBlock& b) { b.SqlText = LongStatement.c_str(); },
                      WriteStatementLines, {L"EXECUTE:", LongStatement}},
        StatementCase{"ColumnsInformation", 9,
                      [](RequestBlock& b) { b.SqlText = L"EMP"; b.OwnerName = L"dbo"; },
                      WriteTableLines, {L"COLUMNS INFORMATION: TABLE=EMP OWNER=dbo"}},
        StatementCase{"TableWithEmptyNameNoOwner", 8, [](RequestBlock& b) { b.SqlText = L""; },
                      WriteTableLines, {L"TABLE INFORMATION:"}},
        StatementCase{"ExtendedAttributesOwnerOnly", 70, [](RequestBlock& b) { b.OwnerName = L"dbo"; },
                      WriteTableLines, {L"GET EXTENDED ATTRIBUTES: OWNER=dbo"}},
        StatementCase{"ColumnInfo", 64, [](RequestBlock& b) { b.RequestRecord = (void*)&ColumnId; },
                      WriteColumnLines, {L"COLUMN_INFO: name=ID"}},
        StatementCase{"ColumnInfoWithoutRecord", 64, [](RequestBlock&) {}, WriteColumnLines,
                      {L"COLUMN_INFO:"}},
        StatementCase{"ColumnInfoWithoutName", 64,
                      [](RequestBlock& b) { b.RequestRecord = (void*)&ColumnNone; },
                      WriteColumnLines, {L"COLUMN_INFO: name="}},
        StatementCase{"UniqueKeyCheck", 61,
                      [](RequestBlock& b) { b.SqlText = L"EMP"; b.OwnerName = L"dbo"; b.UserId = L"u1"; },
                      WriteUniqueKeyLines, {L" UNIQUE KEY CHECK: TABLE=EMP OWNER=dbo USER=u1"}},
        StatementCase{"UniqueKeyCheckBare", 61, [](RequestBlock& b) { b.UserId = L""; },
                      WriteUniqueKeyLines, {L" UNIQUE KEY CHECK:"}},
        StatementCase{"ValidateTable", 111,
                      [](RequestBlock& b) { b.RequestRecord = (void*)&TableEmp; b.SqlText = &ColumnId; },
                      WriteValidateTableLines, {L"VALIDATE TABLE: TABLE=EMP OWNER=dbo COLUMN=ID"}},
        StatementCase{"ValidateTableEmptyNames", 111,
                      [](RequestBlock& b) { b.RequestRecord = (void*)&TableEmpty; b.SqlText = &ColumnNone; },
                      WriteValidateTableLines, {L"VALIDATE TABLE:"}},
        StatementCase{"ValidateTableWithoutRecord", 111, [](RequestBlock& b) { b.SqlText = &ColumnId; },
                      WriteValidateTableLines, {}},
        StatementCase{"ValidateTableWithoutColumn", 111,
                      [](RequestBlock& b) { b.RequestRecord = (void*)&TableEmp; },
                      WriteValidateTableLines, {}},
        StatementCase{"BlobReadWithoutTexts", 120, [](RequestBlock&) {}, WriteBlobReadLines,
                      {L"BLOB READ: COLUMN= TABLE= CLAUSE="}},
        StatementCase{"BlobUpdate", 121,
                      [](RequestBlock& b) {
                          // Three separate block fields feed one line: ItemValue gives COLUMN,
                          // TableName gives TABLE and SqlText gives CLAUSE.
                          b.ItemValue = L"PIC"; b.TableName = L"EMP"; b.SqlText = L"WHERE ID=1";
                          // The length comes from the record, here 100. With a null record the
                          // LENGTH part is left out altogether, whereas -1 is printed as it is.
                          // The cast drops const, so a writer must only read the record.
                          b.RequestRecord = (void*)&Blob100;
                      },
                      WriteBlobUpdateLines,
                      {L"BLOB UPDATE: COLUMN=PIC TABLE=EMP CLAUSE=WHERE ID=1 LENGTH=100"}},
        StatementCase{"BlobUpdateNegativeLength", 121,
                      [](RequestBlock& b) { b.RequestRecord = (void*)&BlobMinus1; },
                      WriteBlobUpdateLines, {L"BLOB UPDATE: COLUMN= TABLE= CLAUSE= LENGTH=-1"}},
        StatementCase{"BlobUpdateWithoutRecord", 121, [](RequestBlock& b) { b.ItemValue = L"PIC"; },
                      WriteBlobUpdateLines, {L"BLOB UPDATE: COLUMN=PIC TABLE= CLAUSE="}}),
    [](const ::testing::TestParamInfo<StatementCase>& info) { return std::string(info.param.Name); });

// A form whose command has no title writes no line of its own (the catalog
// forms) or only the colon before the statement line.
TEST_F(WriterTest, FormsWithoutTitle) {
    Block().Command = 0;
    // A name is supplied so that the empty log below results from the missing title and not from a
    // lack of text.
    Block().SqlText = L"EMP";
    WriteTableLines(Context());
    WriteColumnLines(Context());
    WriteUniqueKeyLines(Context());
    WriteBlobReadLines(Context());
    WriteBlobUpdateLines(Context());
    // The sink gathers the output of all five calls, so a single piece from any one of them fails
    // this check.
    EXPECT_LOG(L"", Log());
    WriteStatementLines(Context());
    // The colon stands without line break or prefix because those belong to the title, but the
    // statement still gets its own prefixed line.
    EXPECT_LOG(L":" + Line(L"EMP"), Log());
}

}  // namespace
