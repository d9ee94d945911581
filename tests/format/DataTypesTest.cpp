// Data type names, the walk of the host's linked list, and the lines of a
// remote procedure call with the types of its parameters.
#include <string>
#include <vector>

#include "qxtra/format/DataTypes.h"
#include "tests/format/WriterFixture.h"

namespace {

// Checks how type codes become names, how the host's linked list is walked and how the writer for
// remote procedure calls uses both. The walk keeps its position in the list's own Cursor, so the
// cursor's final place tells how it ended: null after the tail or for an empty list, or at the
// node that has no element. The procedure tests first fill the request block, from which the
// writer takes the command, the name and the parameter list.
TEST(DataTypeNameTest, NamesOfTheCodes) {
    const struct {
        int32_t Code;
        const wchar_t* Name;
    } cases[] = {
        {1, L"CHAR"},   {2, L"VCHAR"},   {3, L"FLOAT"},       {4, L"DECIMAL"},  {5, L"LONG"},
        {6, L"INT"},    {7, L"DATE"},    {8, L"TIME"},        {9, L"DATETIME"}, {11, L"TINYINT"},
        {14, L"LONGSTRING"}, {15, L"BLOB"}, {16, L"BIT"},      {17, L"MONEY"},   {19, L"UINT"},
        {20, L"ULONG"}, {21, L"FLOAT4"}, {22, L"LONG"},
        {0, L"????"},   {10, L"????"},   {12, L"????"},       {13, L"????"},    {18, L"????"},
        {23, L"????"},  {-1, L"????"},   {INT32_MIN, L"????"}, {INT32_MAX, L"????"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        // The buffer starts uninitialised, so the function has to write a terminated text for
        // unknown codes too.
        wchar_t buffer[QxTypeNameChars];
        DataTypeName(c.Code, buffer);
        EXPECT_EQ(Narrow(c.Name), Narrow(buffer));
    }
}

// Elements visited and where the cursor is left.
struct Walked {
    std::vector<void*> Visited;
    HostListNode* Cursor;
};

Walked Walk(HostList* list) {
    Walked result;
    WalkHostList(list, [&](void* element) { result.Visited.push_back(element); });
    // Read only after the walk has returned, because the walk itself moves the cursor.
    result.Cursor = list->Cursor;
    return result;
}

TEST(HostListWalkTest, VisitsHeadToTailAndLeavesNoCursor) {
    // The integers only lend distinct addresses to compare; their values are not used.
    int a = 0, b = 0, c = 0;
    TestList full({&a, &b, &c});
    Walked walked = Walk(full.List());
    EXPECT_EQ((std::vector<void*>{&a, &b, &c}), walked.Visited);
    EXPECT_EQ(nullptr, walked.Cursor);

    HostList empty{};
    // A stale cursor must be reset even when there is nothing to visit. It points at an int here,
    // so it must not be followed as a node.
    empty.Cursor = reinterpret_cast<HostListNode*>(&a);
    walked = Walk(&empty);
    EXPECT_TRUE(walked.Visited.empty());
    EXPECT_EQ(nullptr, walked.Cursor);
}

TEST(HostListWalkTest, StopsAtTailEvenWithANextNode) {
    int a = 0, b = 0;
    TestList list({&a, &b});
    // The end is found by comparing with Tail, not by waiting for a null next, so b must not be
    // visited.
    list.List()->Tail = list.Node(0);  // the head is the tail, its next still set
    Walked walked = Walk(list.List());
    EXPECT_EQ((std::vector<void*>{&a}), walked.Visited);
    EXPECT_EQ(nullptr, walked.Cursor);
}

TEST(HostListWalkTest, StopsAtANodeWithoutElement) {
    int a = 0, c = 0;
    TestList headless({nullptr, &a});
    Walked walked = Walk(headless.List());
    EXPECT_TRUE(walked.Visited.empty());
    EXPECT_EQ(headless.Node(0), walked.Cursor);

    // A missing element ends the walk instead of being skipped: c is never reached, and the cursor
    // stays on the second node.
    TestList gap({&a, nullptr, &c});
    walked = Walk(gap.List());
    EXPECT_EQ((std::vector<void*>{&a}), walked.Visited);
    EXPECT_EQ(gap.Node(1), walked.Cursor);
}

class ProcedureTest : public WriterTest {
protected:
    // 248 is the command that has the procedure title; the last test switches to 249, for which
    // the writer stays silent.
    ProcedureTest() { Block().Command = 248; }
    static ProcedureParameter Parameter(int32_t type, bool byReference, bool isArray) {
        ProcedureParameter p{};
        p.TypeCode = type;
        p.ByReference = byReference;
        p.IsArray = isArray;
        return p;
    }
};

TEST_F(ProcedureTest, ParameterTypes) {
    ProcedureParameter byRef = Parameter(5, true, false);
    ProcedureParameter array = Parameter(1, false, true);
    ProcedureParameter plain = Parameter(99, false, false);
    ProcedureParameter both = Parameter(2, true, true);
    TestList list({&byRef, &array, &plain, &both});
    Block().RequestRecord = list.List();
    Block().ItemValue = L"p1";
    WriteProcedureParameters(Context());
    // ARRAY goes before TYPE and REFERENCE after the type name, and each piece brings its own
    // trailing blank. Parameter lines start with a bare line break, without the prefix that Line
    // puts before the title.
    EXPECT_LOG(Line(L"EXECUTE REMOTE PROCEDURE: p1") + L"\r\n TYPE LONG REFERENCE " +
                   L"\r\n ARRAY TYPE CHAR " + L"\r\n TYPE ???? " + L"\r\n ARRAY TYPE VCHAR REFERENCE ",
               Log());
    EXPECT_EQ(nullptr, list.List()->Cursor);
}

TEST_F(ProcedureTest, TitleLineAlone) {
    ProcedureParameter p = Parameter(5, false, false);
    TestList counted0({&p});
    counted0.List()->Count = 0;
    TestList headless({nullptr});
    // A null name ends the title at the colon, while an empty one still leaves the blank after it.
    struct Case {
        const wchar_t* Name;
        HostList* Parameters;
        const wchar_t* Line;
    } cases[] = {
        {nullptr, nullptr, L"EXECUTE REMOTE PROCEDURE:"},
        {L"", nullptr, L"EXECUTE REMOTE PROCEDURE: "},
        {L"p1", counted0.List(), L"EXECUTE REMOTE PROCEDURE: p1"},
        {L"p1", headless.List(), L"EXECUTE REMOTE PROCEDURE: p1"},
    };
    for (const Case& c : cases) {
        ClearLog();
        Block().ItemValue = c.Name;
        Block().RequestRecord = c.Parameters;
        WriteProcedureParameters(Context());
        EXPECT_LOG(Line(c.Line), Log());
    }
    // A list counted empty is not touched; a headless one keeps its cursor at the head.
    EXPECT_EQ(nullptr, counted0.List()->Cursor);
    EXPECT_EQ(headless.Node(0), headless.List()->Cursor);
}

TEST_F(ProcedureTest, WithoutSinkTheListIsStillWalked) {
    ProcedureParameter p = Parameter(5, false, false);
    TestList list({&p, &p});
    // The cursor starts on the second node so that the null found at the end can only come from
    // the walk. The host thus sees the same list state whether or not a log is open.
    list.List()->Cursor = list.Node(1);
    Block().RequestRecord = list.List();
    Context()->Output = nullptr;
    WriteProcedureParameters(Context());
    EXPECT_EQ(nullptr, list.List()->Cursor);
}

TEST_F(ProcedureTest, CommandWithoutTitleWritesNothing) {
    Block().Command = 249;
    Block().ItemValue = L"p1";
    WriteProcedureParameters(Context());
    EXPECT_LOG(L"", Log());
}

}  // namespace
