// Lines of connect and dialog-connect requests and the DBPARM line: the words
// with and without a parent connection, the order of the fields, and that the
// DBParm text appears only masked, and not at all without a masked copy.
#include <cwchar>
#include <string>

#include "qxtra/format/ConnectText.h"
#include "tests/format/WriterFixture.h"

namespace {

class ConnectTextTest : public WriterTest {
protected:
    void SetDbms(const wchar_t* text) { wcscpy(Block().DbmsText, text); }
    DialogConnectRecord record_{};
};

TEST_F(ConnectTextTest, ConnectWordsByParent) {
    RequestBlock parent{};
    struct Case {
        const wchar_t* Dbms;
        RequestBlock* Parent;
        uint32_t ParentCommand;
        const wchar_t* Line;
    } cases[] = {
        {L"TRACE ODBC", nullptr, 0, L"CONNECT TO TRACE ODBC:"},
        {L"", nullptr, 0, L"CONNECT TO :"},
        {L"TRACE ODBC", &parent, 112, L"DUMMY CURSOR CONNECTION :"},
        {L"TRACE ODBC", &parent, 3, L"DUMMY CONNECTION :"},
    };
    for (const Case& c : cases) {
        ClearLog();
        SetDbms(c.Dbms);
        parent.Command = c.ParentCommand;
        Block().ParentBlock = c.Parent;
        WriteConnectLines(Context());
        EXPECT_LOG(Line(c.Line), Log());
    }
}

TEST_F(ConnectTextTest, ConnectFieldsInOrderAndMaskedDbParm) {
    SetDbms(L"TRACE ODBC");
    Block().ServerName = L"srv";
    Block().LockValue = L"RC";
    Block().LogId = L"";        // empty: no line
    Block().DatabaseName = L"sales";
    Block().UserId = L"ann";
    Block().DbParmText = L"A=1;PWD=s3cret;B=2";
    const int64_t poolBefore = QxshrPoolBlocks();
    WriteConnectLines(Context());
    EXPECT_LOG(Line(L"CONNECT TO TRACE ODBC:") + Line(L"USERID=ann") + Line(L"DATABASE=sales") +
                   Line(L"LOCK=RC") + Line(L"SERVER=srv") + Line(L"DBPARM=A=1;PWD=<******>;B=2"),
               Log());
    EXPECT_EQ(poolBefore, QxshrPoolBlocks());
}

// A pool that cannot give the working copy must not let the unmasked text
// through: the line then ends at "DBPARM=".
TEST_F(ConnectTextTest, DbParmWithoutWorkingCopyShowsNoText) {
    SetDbms(L"TRACE ODBC");
    Block().DbParmText = L"PWD=s3cret";
    Block().MemoryPool = 0;
    WriteDbParmLine(Context());
    EXPECT_LOG(Line(L"DBPARM="), Log());
}

// The DBParm text is written from its masked copy whole, however long, and
// every occurrence of the keyword is masked.
TEST_F(ConnectTextTest, LongDbParmIsWholeAndMaskedThroughout) {
    SetDbms(L"TRACE ODBC");
    const std::wstring filler(3000, L'x');
    const std::wstring dbParm = L"A=" + filler + L";PWD=one;B=2;pwd=two";
    Block().DbParmText = dbParm.c_str();
    WriteDbParmLine(Context());
    EXPECT_LOG(Line(L"DBPARM=A=" + filler + L";PWD=<******>;B=2;pwd=<******>"), Log());
}

// The block's interface picks the password keyword, not the record's; a
// password of the interface the record names is masked too.
TEST_F(ConnectTextTest, DialogConnect) {
    wchar_t odbc[] = L"ODBC", i10[] = L"TRACE I10";
    struct Case {
        const wchar_t* BlockDbms;
        wchar_t* RecordDbms;
        const wchar_t* DbParm;
        const wchar_t* Written;
    } cases[] = {
        // Only the interface's own keyword ends its value at the comma.
        {L"TRACE ORA", odbc, L"PoolPwd=abc,B=2", L"PoolPwd=<******>,B=2"},
        {L"TRACE ODBC", i10, L"EncryptionPass=s3cret,B=2", L"EncryptionPass=<******>,B=2"},
    };
    DialogConnectRecord& record = record_;
    record.ServerName = L"srv";
    record.LogId = L"log";
    record.DatabaseName = L"sales";
    record.UserId = L"ann";
    record.LockValue = L"RC";
    record.DbParmText = L"ignored";
    Block().RequestRecord = &record;
    for (const Case& c : cases) {
        ClearLog();
        SetDbms(c.BlockDbms);
        record.DbmsText = c.RecordDbms;
        Block().DbParmText = c.DbParm;
        WriteDialogConnectLines(Context());
        EXPECT_LOG(Line(L"DIALOG CONNECT TO " + std::wstring(c.RecordDbms) + L":") + Line(L"USERID=ann") +
                       Line(L"LOGID=log") + Line(L"SERVER=srv") + Line(L"DATA=sales") + Line(L"LOCK=RC") +
                       Line(L"DBPARM=" + std::wstring(c.Written)),
                   Log());
    }
}

TEST_F(ConnectTextTest, DialogConnectWithoutItsTexts) {
    wchar_t dbms[] = L"";
    DialogConnectRecord record{};
    record.DbmsText = dbms;
    record.DbParmText = L"PWD=x";
    Block().RequestRecord = &record;

    WriteDialogConnectLines(Context());
    // The block's own DBParm is absent, so the line has no text.
    EXPECT_LOG(Line(L"DIALOG CONNECT:") + Line(L"DBPARM="), Log());

    ClearLog();
    record.DbParmText = nullptr;
    WriteDialogConnectLines(Context());
    EXPECT_LOG(Line(L"DIALOG CONNECT:"), Log());

    ClearLog();
    Block().RequestRecord = nullptr;
    WriteDialogConnectLines(Context());
    EXPECT_LOG(L"", Log());
}

}  // namespace
