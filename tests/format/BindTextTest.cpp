// Input parameters, described result columns and bound columns as the trace
// shows them when bindings are traced.
#include <cwchar>
#include <string>

#include "qxtra/format/BindText.h"
#include "tests/format/WriterFixture.h"

namespace {

// Checks the lines written about bindings: the input parameters of a request, the columns a
// statement describes and the buffers bound for a fetch. Each test fills the fixture's request
// block, hanging lists on RequestRecord or ResultSet, calls a writer with the fixture's context
// and compares the log text. The log grows until ClearLog, so one expectation can cover several
// calls in a row.
TEST_F(WriterTest, InputParameterValuesByType) {
    const double price = 12.5;
    DecimalValue amount{};
    const double amountSource = -0.25;
    HostFloatToDecimal(&amount, &amountSource);
    InputParameter params[] = {
        Input(2, 3, L":name", L"abc"),
        Input(2, 0, L":empty", L""),
        Input(3, 8, L":price", &price),
        Input(4, 16, L":amount", &amount),
        Input(2, 3, L":gone", L"abc", -1),
        Input(5, 4, L":count", nullptr),
        Input(99, 1, L":odd", nullptr),
    };
    TestList list({&params[0], &params[1], &params[2], &params[3], &params[4], &params[5],
                   &params[6]});
    Block().RequestRecord = list.List();
    WriteInputParameters(Context());
    const std::wstring amountText = HostFloatText(-0.25);
    // The expected decimal text comes from the host's own conversion. Were it empty, the
    // comparison below would accept an amount written as "**".
    ASSERT_FALSE(amountText.empty());
    EXPECT_LOG(Line(L"VCHAR Length=3 ID=:name *abc*") + Line(L"VCHAR Length=0 ID=:empty **") +
                   Line(L"FLOAT Length=8 ID=:price *" + HostFloatText(12.5) + L"*") +
                   Line(L"DECIMAL Length=16 ID=:amount *" + amountText + L"*") +
                   Line(L"VCHAR Length=3 ID=:gone (NULL)") + Line(L"LONG Length=4 ID=:count ") +
                   Line(L"???? Length=1 ID=:odd "),
               Log());
    // A null cursor shows that the writer walked the list past its tail.
    EXPECT_EQ(nullptr, list.List()->Cursor);
}

// A FLOAT parameter that no decimal shows is written in exponent form, not
// left out or zeroed.
TEST_F(WriterTest, InputParameterFloatsBeyondADecimal) {
    // A DECIMAL ends near 7.9e28 and its smallest step is 1e-28, so converting the first value
    // would overflow and the second would round to zero.
    const double huge = 1e308, tiny = -1.5e-300;
    InputParameter params[] = {Input(3, 8, L":huge", &huge), Input(3, 8, L":tiny", &tiny)};
    TestList list({&params[0], &params[1]});
    Block().RequestRecord = list.List();
    WriteInputParameters(Context());
    EXPECT_LOG(Line(L"FLOAT Length=8 ID=:huge *1e+308*") + Line(L"FLOAT Length=8 ID=:tiny *-1.5e-300*"), Log());
}

// An ID longer than its 200-character piece is cut with the piece, never
// between the two halves of a character outside the Basic Multilingual Plane
// (the piece's 199th character would be the first half of a pair here).
TEST_F(WriterTest, InputParameterLongIdIsCut) {
    // Each emoji takes two UTF-16 units, so the loop ends at 254 units, which are 127 whole pairs.
    std::wstring pairs;
    while (pairs.size() < 254) pairs += L"\U0001F600";
    const struct {
        std::wstring Id;
        size_t Kept;
    } cases[] = {{std::wstring(255, L'i'), 199}, {pairs, 198}};
    for (const auto& c : cases) {
        ClearLog();
        InputParameter p = Input(2, 3, c.Id.c_str(), L"abc");
        TestList list({&p});
        Block().RequestRecord = list.List();
        WriteInputParameters(Context());
        // Kept counts from the start of the line, its prefix included, not from the start of the
        // ID. The blank after the ID is cut off as well, so the value follows directly.
        EXPECT_LOG(Line(L"VCHAR Length=3 ID=" + c.Id + L" ").substr(0, c.Kept) + L"*abc*", Log());
    }
}

TEST_F(WriterTest, InputParametersOfAnEmptyListWriteNothing) {
    InputParameter p = Input(2, 3, L":x", L"abc");
    TestList counted0({&p});
    // The list still links a node, but Count decides whether it is walked. The first call below
    // runs before any list is set on the block.
    counted0.List()->Count = 0;
    WriteInputParameters(Context());
    Block().RequestRecord = counted0.List();
    WriteInputParameters(Context());
    EXPECT_LOG(L"", Log());
}

// Fields not set here stay zero or null, and the expected lines rely on it: a zero ObjectId leaves
// out objid= and a null DsnType leaves out dsntype=.
ColumnDescriptor Column(const wchar_t* name, int32_t type, int32_t length) {
    ColumnDescriptor c{};
    c.Name = name;
    c.TypeCode = type;
    c.Length = length;
    return c;
}

TEST_F(WriterTest, DescribedColumns) {
    ColumnDescriptor id = Column(L"ID", 5, 4);
    id.DbType = 4;
    id.CtNumber = 4;
    id.Precision = 10;
    ColumnDescriptor full = Column(L"NOTE", 2, 200);
    full.ObjectId = -7;
    full.DsnType = L"varchar";
    // DbType is printed unsigned, as 4294967295 and not -1, whereas ObjectId above keeps its sign.
    full.DbType = 0xFFFFFFFFu;
    full.Scale = 2;
    // An empty name and a null one are treated alike: name= is dropped but the comma after it
    // stays, so the line starts with ",len=" or ",objid=".
    ColumnDescriptor unnamed = Column(L"", 99, 0);
    unnamed.DsnType = L"";
    ColumnDescriptor nullName = Column(nullptr, 3, 8);
    nullName.ObjectId = 12;
    // The driver's texts are data: their control characters become pictures.
    ColumnDescriptor controls = Column(L"a\r\nb", 2, 1);
    controls.DsnType = L"x\ty";
    TestList list({&id, &full, &unnamed, &nullName, &controls});
    Block().ResultSet = list.List();
    WriteDescribedColumns(Context());
    EXPECT_LOG(Line(L"name=ID,len=4,type=LONG,qxt=5,dbt=4,ct=4,prec=10,scale=0") +
                   Line(L"name=NOTE,objid=-7,dsntype=varchar,len=200,type=VCHAR,qxt=2,"
                        L"dbt=4294967295,ct=0,prec=0,scale=2") +
                   Line(L",len=0,type=????,qxt=99,dbt=0,ct=0,prec=0,scale=0") +
                   Line(L",objid=12,len=8,type=FLOAT,qxt=3,dbt=0,ct=0,prec=0,scale=0") +
                   Line(L"name=a\u240D\u240Ab,dsntype=x\u2409y,len=1,type=VCHAR,qxt=2,dbt=0,ct=0,prec=0,scale=0"),
               Log());

    ClearLog();
    // Without title groups the numeric fields from qxt= onwards disappear, while name, objid,
    // dsntype, len and type remain.
    Context()->TitleGroups = 0;
    WriteDescribedColumns(Context());
    EXPECT_LOG(Line(L"name=ID,len=4,type=LONG") +
                   Line(L"name=NOTE,objid=-7,dsntype=varchar,len=200,type=VCHAR") +
                   Line(L",len=0,type=????") + Line(L",objid=12,len=8,type=FLOAT") +
                   Line(L"name=a\u240D\u240Ab,dsntype=x\u2409y,len=1,type=VCHAR"),
               Log());
}

TEST_F(WriterTest, DescribedColumnsOnlyAfterSuccess) {
    ColumnDescriptor id = Column(L"ID", 5, 4);
    TestList list({&id});
    TestList counted0({&id});
    counted0.List()->Count = 0;
    // Three separate reasons to write nothing follow: a nonzero return code with a good list, then
    // success with a list counted empty, then success with no list.
    Block().ReturnCode = 1;
    Block().ResultSet = list.List();
    WriteDescribedColumns(Context());
    Block().ReturnCode = 0;
    Block().ResultSet = counted0.List();
    WriteDescribedColumns(Context());
    Block().ResultSet = nullptr;
    WriteDescribedColumns(Context());
    EXPECT_LOG(L"", Log());
}

TEST_F(WriterTest, BindColumns) {
    BoundColumn columns[2] = {};
    columns[0].TypeCode = 5;
    columns[0].Length = 4;
    columns[1].TypeCode = 42;
    columns[1].Length = -1;
    // The title prints Count as it stands, even -3, but elements are read only for a positive
    // count and an existing array. A count of 1 must leave the second element alone.
    struct Case {
        int32_t Count;
        BoundColumn* Array;
        std::wstring Text;
    } cases[] = {
        {2, columns, Line(L"2 Bind Columns") + Line(L"LONG Length=4") + Line(L"???? Length=-1")},
        {1, columns, Line(L"1 Bind Columns") + Line(L"LONG Length=4")},
        {0, columns, Line(L"0 Bind Columns")},
        {-3, columns, Line(L"-3 Bind Columns")},
        {3, nullptr, Line(L"3 Bind Columns")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count);
        ClearLog();
        Block().BindCount = c.Count;
        Block().BindArray = c.Array;
        WriteBindColumns(Context());
        EXPECT_LOG(c.Text, Log());
    }
}

}  // namespace
