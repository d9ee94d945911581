// The per-command dispatch: which commands get the generic title line, which
// leave the request's line-started flag alone, the conditions of the
// post-call writers, and the short lines the dispatch writes itself.
#include <string>

#include "qxtra/context/TraceProcedure.h"
#include "tests/format/WriterFixture.h"

namespace {

// Drives the two entry points of the dispatch, before and after a call, by command number and
// compares what reaches the log. The helpers store the command, and after a call the return code,
// in the fixture's request block; the remaining input is set on the block and context by each test
// and carries over between its calls until changed. The tests cover which writer a command
// reaches, which switches and return codes let it write, and the lines the dispatch formats
// itself.
class DispatchTest : public WriterTest {
protected:
    bool PreCall(uint32_t command) {
        Block().Command = command;
        // The flag starts as true so that a command clearing it can be told from one that leaves
        // it alone.
        bool lineStarted = true;
        WritePreCallText(Context(), &lineStarted);
        return lineStarted;
    }
    void PostCall(uint32_t command, int32_t returnCode = 0) {
        Block().Command = command;
        // Set on each call, so a failure tested earlier cannot leak into the next command.
        Block().ReturnCode = returnCode;
        WritePostCallText(Context());
    }
};

struct TitleCase {
    uint32_t Command;
    const wchar_t* Text;   // "" when the command writes nothing
    // Expected value of the flag after the call, not before it.
    bool LineStarted;
};

TEST_F(DispatchTest, TitleLineOrCommandsWithoutOwnLine) {
    // Numbers without a title, among them 18, 49 and the largest unsigned value, write nothing and
    // clear the flag, which tells the caller that no line was begun.
    const TitleCase cases[] = {
        {1, L"COMMIT:", true},
        {25, L"BIND SELECT OUTPUT BUFFER (Tessellon):", true},
        {219, L"SHUTDOWN DATABASE INTERFACE:", true},
        {0, L"", false},
        {18, L"", false},
        {49, L"", false},
        {249, L"", false},
        {0xFFFFFFFFu, L"", false},
        // Commands that have a writer of their own keep the flag even when
        // they write nothing.
        {244, L"", true},
        {241, L"", true},
        {170, L"", true},
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.Command);
        ClearLog();
        bool lineStarted = PreCall(c.Command);
        // No text means an empty log. Line(L"") would still expect a line break and a prefix.
        EXPECT_LOG(c.Text[0] ? Line(c.Text) : L"", Log());
        EXPECT_EQ(c.LineStarted, lineStarted);
    }
}

TEST_F(DispatchTest, DebugMessageHasNoTitle) {
    // For this command RequestRecord is the message text itself, not a record holding a pointer to
    // it.
    Block().RequestRecord = const_cast<wchar_t*>(L"checkpoint 7");
    EXPECT_TRUE(PreCall(241));
    EXPECT_LOG(Line(L"checkpoint 7"), Log());
}

TEST_F(DispatchTest, PreCallWritersOfTheirCommands) {
    Block().SqlText = L"SELECT 1";
    // DbmsText is an array inside the block, so it is emptied through its first character; the
    // connect line then shows nothing between "TO" and the colon.
    Block().DbmsText[0] = L'\0';
    PreCall(2);
    PreCall(3);
    PreCall(248);
    EXPECT_LOG(Line(L"COMPILE:") + Line(L"SELECT 1") + Line(L"CONNECT TO :") +
                   Line(L"EXECUTE REMOTE PROCEDURE:"),
               Log());
}

// Each command with a writer of its own reaches that writer, and the input
// parameters follow only where bindings are traced: one request of every
// such command over the same block, the whole text compared.
TEST_F(DispatchTest, PreCallCommandsReachTheirWriters) {
    const ColumnNameRecord column{L"ID"};
    const TableCheckRecord table{L"EMP", L"dbo"};
    const BlobWriteRecord blob{100};
    InputParameter param = Input(2, 1, L":a", L"x");
    TestList params({&param});
    const std::wstring bound = Line(L"VCHAR Length=1 ID=:a *x*");

    struct Case {
        uint32_t Command;
        bool ShowBindings;
        std::wstring Text;
    };
    // 224 writes title, statement and, with bindings shown, the parameters. 243 leaves the
    // parameters out even with bindings shown, and 244 writes the parameters alone, so with
    // bindings off it has nothing to write.
    const Case cases[] = {
        {8, true, Line(L"TABLE INFORMATION: TABLE=EMP OWNER=dbo")},
        {9, true, Line(L"COLUMNS INFORMATION: TABLE=EMP OWNER=dbo")},
        {70, true, Line(L"GET EXTENDED ATTRIBUTES: TABLE=EMP OWNER=dbo")},
        {61, true, Line(L" UNIQUE KEY CHECK: TABLE=EMP OWNER=dbo USER=u1")},
        {64, true, Line(L"COLUMN_INFO: name=ID")},
        {121, true, Line(L"BLOB UPDATE: COLUMN=PIC TABLE=EMP CLAUSE=EMP LENGTH=100")},
        {224, true, Line(L"PREPARE WITH BIND VARIABLES:") + Line(L"EMP") + bound},
        {224, false, Line(L"PREPARE WITH BIND VARIABLES:") + Line(L"EMP")},
        {243, true, Line(L"PREPARE WITH BIND VARIABLES:") + Line(L"EMP")},
        {244, true, bound},
        {244, false, L""},
    };
    // Filled once for all cases: the owner, user and column shown in the expected texts come from
    // here.
    Block().SqlText = L"EMP";
    Block().OwnerName = L"dbo";
    Block().UserId = L"u1";
    Block().ItemValue = L"PIC";
    Block().TableName = L"EMP";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        ClearLog();
        Context()->ShowBindings = c.ShowBindings;
        // RequestRecord carries no type of its own, so what it points at has to match the command:
        // a column record for 64, a blob record for 121 and the parameter list for the rest.
        Block().RequestRecord = c.Command == 64    ? const_cast<ColumnNameRecord*>(&column)
                                : c.Command == 121 ? const_cast<BlobWriteRecord*>(&blob)
                                                   : static_cast<void*>(params.List());
        EXPECT_TRUE(PreCall(c.Command));
        EXPECT_LOG(c.Text, Log());
    }

    // 111 reads both of its pointers as records.
    ClearLog();
    // This has to come after the loop, because SqlText no longer points at characters and the
    // commands above would read it as text.
    Block().SqlText = &column;
    Block().RequestRecord = const_cast<TableCheckRecord*>(&table);
    PreCall(111);
    EXPECT_LOG(Line(L"VALIDATE TABLE: TABLE=EMP OWNER=dbo COLUMN=ID"), Log());
}

TEST_F(DispatchTest, CountLinesTakeTheLowWordSigned) {
    const int64_t heapBefore = QxshrHeapBlocks();
    Block().ResultValue = 5;
    PostCall(38);
    Block().ResultValue = -3;
    PostCall(38, -1);  // an error still gets the line
    // Only the lower 32 bits count: 0x100000007 is 4294967303, but the line says 7.
    Block().ResultValue = 0x100000007LL;
    PostCall(53);
    Block().ResultValue = 0x7FFFFFFF;
    PostCall(38);
    Block().ResultValue = INT32_MIN;
    PostCall(53);
    EXPECT_LOG(Line(L"^ 5 Rows Affected ") + Line(L"^ -3 Rows Affected ") + Line(L"^ 7 Columns ") +
                   Line(L"^ 2147483647 Rows Affected ") + Line(L"^ -2147483648 Columns "),
               Log());
    // Whatever the count lines take from the heap must be given back by the time the calls return.
    EXPECT_EQ(heapBefore, QxshrHeapBlocks());
}

TEST_F(DispatchTest, UniqueKeyAnswer) {
    Block().ResultValue = 1;
    PostCall(61);
    // The answer depends on ResultValue alone; the return code of -1 does not suppress the line.
    Block().ResultValue = 0;
    PostCall(61, -1);
    EXPECT_LOG(Line(L"YES, unique key found") + Line(L"NO, unique key not found"), Log());
}

TEST_F(DispatchTest, SyntaxLine) {
    SyntaxRecord withText{};
    withText.SyntaxText = L"LEFT OUTER JOIN";
    SyntaxRecord withoutText{};
    const wchar_t* answer = L"{oj}";

    PostCall(84);  // no record: no line
    Block().SqlText = &withText;
    PostCall(84);
    // The record's own text comes first. Without one, ResultValue is taken as a pointer to the
    // text, and when that is zero too the line ends at the equals sign.
    Block().SqlText = &withoutText;
    Block().ResultValue = reinterpret_cast<intptr_t>(answer);
    PostCall(84);
    Block().ResultValue = 0;
    PostCall(84);
    EXPECT_LOG(Line(L" SYNTAX=LEFT OUTER JOIN") + Line(L" SYNTAX={oj}") + Line(L" SYNTAX="), Log());
}

TEST_F(DispatchTest, BlobLengthContinuesTheLine) {
    int64_t length = 0x100000064LL;  // low word 100
    PostCall(120);                   // no length
    Block().ResultValue = reinterpret_cast<intptr_t>(&length);
    PostCall(120);
    // ResultValue still holds the address of length, so changing the variable is enough for the
    // next call.
    length = -1;
    PostCall(120);
    // Neither piece has a line break or a prefix, since the length is appended to a line already
    // begun.
    EXPECT_LOG(L" LENGTH=100 LENGTH=-1", Log());
}

struct ConditionCase {
    uint32_t Command;
    bool ShowBindings;
    bool FetchBuffers;
    int32_t ReturnCode;
    // Whether the log is non-empty afterwards; the text itself is not compared.
    bool Writes;
};

// The writers themselves are tested with their text; here only whether the
// dispatch calls them.
TEST_F(DispatchTest, PostCallWritersRunUnderTheirConditions) {
    // The described column gives the writer something to show. With an empty list a writer that
    // was called could not be told from one that was not.
    ColumnDescriptor column{};
    column.Name = L"ID";
    TestList columns({&column});
    Block().ResultSet = columns.List();
    // With bindings shown, 22 and 25 also need a return code of 0, while 54 writes even after -1.
    // 23 and 56 follow FetchBuffers instead and need a return code of 0. 21 and 219 write nothing
    // after the call, whatever is switched on.
    const ConditionCase cases[] = {
        {22, true, false, 0, true},   {22, true, false, 1, false}, {22, false, true, 0, false},
        {25, true, false, 0, true},   {25, true, false, -1, false},
        {54, true, false, -1, true},  {55, true, false, 0, true},  {55, false, true, 0, false},
        {23, false, true, 0, true},   {23, false, true, 1, false}, {23, true, false, 0, false},
        {56, false, true, 0, true},   {56, false, true, 2, false}, {56, true, false, 0, false},
        {21, true, true, 0, false},   {219, true, true, 0, false},
    };
    for (const ConditionCase& c : cases) {
        SCOPED_TRACE(c.Command);
        SCOPED_TRACE(c.ReturnCode);
        ClearLog();
        Context()->ShowBindings = c.ShowBindings;
        Context()->FetchBuffers = c.FetchBuffers;
        PostCall(c.Command, c.ReturnCode);
        EXPECT_EQ(c.Writes, !Log().empty());
    }
}

// Without a sink every command still goes through its writer unharmed.
TEST_F(DispatchTest, WithoutSinkNothingIsWritten) {
    Context()->Output = nullptr;
    // Both switches are on and the return code is 0, so the conditional writers after the call are
    // entered as well and have to cope with the absent output.
    Context()->ShowBindings = 1;
    Context()->FetchBuffers = 1;
    Block().SqlText = L"SELECT 1";
    for (uint32_t command = 0; command <= 272; ++command) {
        if (command == 84 || command == 111 || command == 120 || command == 64 ||
            command == 67 || command == 241)
            continue;  // these read SqlText, RequestRecord or ResultValue as records
        PreCall(command);
        PostCall(command);
    }
    EXPECT_LOG(L"", Log());
}

}  // namespace
