// Password masking of DBParm texts: the keyword chosen by the interface
// name, every masking rule on a table of texts, the block's text left as it
// is, and a pool that cannot supply the working copy. Uses the module's code
// linked into this program and a real connection pool of QXSHR.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "qxtra/format/DbParmMask.h"
#include "qxtra/host/HostApi.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/support/IatHook.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceHarness.h"

namespace {

void* NoPoolBlock(uint64_t, size_t, int32_t) { return nullptr; }

TEST(PasswordKeywordTest, InterfaceNameChoosesTheKeyword) {
    struct Case {
        const wchar_t* dbms;
        const wchar_t* keyword;
    };
    const Case cases[] = {
        {L"TRACE ODBC", L"PWD="},          {L"TRACE JDBC", L"PWD="},
        {L"TRACE ADO", L"PWD="},           {L"TRACE ORA", L"PoolPwd="},
        {L"TRACE I10", L"EncryptionPass="}, {L"TRACE KRN", L"DS_Password="},
        {L"TRACE mvt", L"DS_Password="},    {L"TRACE   Ora12", L"PoolPwd="},
        {L"TRACE OR", L"PWD="},            {L"TRACE SYC", L"PWD="},
        {L"ORACLE", L"PWD="},              {L"", L"PWD="},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.keyword, PasswordKeyword(c.dbms)) << Narrow(c.dbms);
    EXPECT_STREQ(L"PWD=", PasswordKeyword(nullptr));
}

class MaskedDbParmTest : public ::testing::Test {
protected:
    MaskedDbParmTest() { context_.Block = &harness_.Block(); }

    // The masked text for dbms and DBParm text, or "<null>".
    std::wstring Masked(const wchar_t* dbms, const wchar_t* dbParm) {
        lstrcpynW(harness_.Block().DbmsText, dbms, 128);
        harness_.Block().DbParmText = dbParm;
        wchar_t* masked = MaskedDbParm(&context_);
        if (!masked) return L"<null>";
        std::wstring text = masked;
        PoolFree(harness_.Block().MemoryPool, masked);
        return text;
    }

    TraceHarness harness_;
    TraceContext context_{};
};

TEST_F(MaskedDbParmTest, PasswordValuesAreMasked) {
    struct Case {
        const wchar_t* dbms;
        const wchar_t* dbParm;
        const wchar_t* written;
    };
    const Case cases[] = {
        {L"TRACE ODBC", L"A=1;PWD=s3cret;B=2", L"A=1;PWD=<******>;B=2"},
        {L"TRACE ODBC", L"S='A=1;PWD=s3cret',B=2", L"S='A=1;PWD=<******>',B=2"},
        {L"TRACE ODBC", L"PWD=s3,cr,et,B=2", L"PWD=<******>"},
        {L"TRACE ORA", L"PoolPwd=s3cret,B=2", L"PoolPwd=<******>,B=2"},
        {L"TRACE ORA", L"PoolPwd=s3;cr'et", L"PoolPwd=<******>"},
        {L"TRACE KRN", L"DS_Password=s3cret;to the end", L"DS_Password=<******>"},
        {L"TRACE I10", L"EncryptionPass=k,Z=1", L"EncryptionPass=<******>,Z=1"},
        {L"TRACE ODBC", L"x=1;pwd=s3cret;y=2", L"x=1;pwd=<******>;y=2"},
        {L"TRACE ODBC", L"PWD=", L"PWD=<******>"},
        {L"TRACE ODBC", L"PWD=a;X=1;Pwd=b'", L"PWD=<******>;X=1;Pwd=<******>'"},
        {L"TRACE ODBC", L"PWD=;PWD=;PWD=;PWD=", L"PWD=<******>;PWD=<******>;PWD=<******>;PWD=<******>"},
        {L"TRACE ODBC", L"PWD=PWD=PWD=;z", L"PWD=<******>;z"},
        {L"TRACE ODBC", L"Database=x;UID=me", L"Database=x;UID=me"},
        {L"TRACE KRN", L"PWD=plain", L"PWD=plain"},
        // A value quoted on its own is masked up to its closing quote, so no
        // part of the password follows the mask.
        {L"TRACE ODBC", L"PWD='s3;cr,et',B=2", L"PWD=<******>,B=2"},
        {L"TRACE ODBC", L"ConnectString='DSN=x;PWD={s3;cr}et}'", L"ConnectString='DSN=x;PWD=<******>et}'"},
        {L"TRACE ORA", L"PoolPwd='s3,cret',B=2", L"PoolPwd=<******>,B=2"},
        {L"TRACE ODBC", L"S='A=1;PWD=',B=2", L"S='A=1;PWD=<******>',B=2"},
        // A doubled quote belongs to the password, quoted on its own or
        // inside an apostrophe-quoted string.
        {L"TRACE ODBC", L"PWD='ab''cd';X=1", L"PWD=<******>;X=1"},
        {L"TRACE ORA", L"PoolPwd='ab''cd',X=1", L"PoolPwd=<******>,X=1"},
        {L"TRACE ODBC", L"C='DSN=x;PWD={ab}}cd};X=1'", L"C='DSN=x;PWD=<******>;X=1'"},
        {L"TRACE ODBC", L"C='DSN=x;PWD=ab''cd',B=1", L"C='DSN=x;PWD=<******>',B=1"},
        // An empty password before the string's closing apostrophe keeps
        // everything after it.
        {L"TRACE ODBC", L"C='DSN=x;PWD=',D=1,S='No'", L"C='DSN=x;PWD=<******>',D=1,S='No'"},
        {L"TRACE ODBC", L"C='PWD=a',D='PWD=b''c'", L"C='PWD=<******>',D='PWD=<******>'"},
        // Only a value that begins with an apostrophe is a quoted string: one
        // inside another value opens nothing.
        {L"TRACE ODBC", L"Name=O'Brien,PWD='s3;cret',B=2", L"Name=O'Brien,PWD=<******>,B=2"},
        {L"TRACE ODBC", L"Name=O'Brien,C='DSN=x;PWD=s3cret',PWD='a;b'", L"Name=O'Brien,C='DSN=x;PWD=<******>',PWD=<******>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.written, Masked(c.dbms, c.dbParm)) << Narrow(c.dbms) << " " << Narrow(c.dbParm);
}

TEST_F(MaskedDbParmTest, AbsentTextGivesNothingAndTheBlockKeepsItsText) {
    EXPECT_EQ(L"<null>", Masked(L"TRACE ODBC", nullptr));
    EXPECT_EQ(L"<null>", Masked(L"TRACE ODBC", L""));
    const wchar_t original[] = L"PWD=s3cret";
    int64_t before = QxshrPoolBlocks();
    EXPECT_EQ(L"PWD=<******>", Masked(L"TRACE ODBC", original));
    EXPECT_STREQ(L"PWD=s3cret", original);
    EXPECT_EQ(before, QxshrPoolBlocks());
}

TEST_F(MaskedDbParmTest, PoolWithoutRoomGivesNothingRatherThanThePassword) {
    IatHook pool(GetModuleHandleW(nullptr), "QXSHR.dll", "PoolAlloc", reinterpret_cast<void*>(&NoPoolBlock), 5);
    ASSERT_TRUE(pool.Installed());
    EXPECT_EQ(L"<null>", Masked(L"TRACE ODBC", L"A=1;PWD=s3cret"));
}

}  // namespace
