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

    struct MaskCase {
        const wchar_t* dbms;
        const wchar_t* dbParm;
        const wchar_t* written;
    };

    // Each case's text as written, and nothing of "s3" (which stands for the
    // secrets) left in it.
    template <size_t N>
    void ExpectMaskedWithoutSecrets(const MaskCase (&cases)[N]) {
        for (const MaskCase& c : cases) {
            const std::wstring masked = Masked(c.dbms, c.dbParm);
            EXPECT_EQ(c.written, masked) << Narrow(c.dbms) << " " << Narrow(c.dbParm);
            EXPECT_EQ(std::wstring::npos, masked.find(L"s3")) << Narrow(c.dbParm);
        }
    }

    TraceHarness harness_;
    TraceContext context_{};
};

// The interface's keyword and its own end of a value, as the documented
// examples show them; "secret" stands for the password.
TEST_F(MaskedDbParmTest, DocumentedExamplesKeepTheirText) {
    const MaskCase cases[] = {
        {L"TRACE ODBC", L"A=1;PWD=secret;B=2", L"A=1;PWD=<******>;B=2"},
        {L"TRACE ODBC", L"S='A=1;PWD=secret',B=2", L"S='A=1;PWD=<******>',B=2"},
        {L"TRACE ODBC", L"PWD=secret,B=2", L"PWD=<******>"},
        {L"TRACE ORA", L"PoolPwd=secret,B=2", L"PoolPwd=<******>,B=2"},
        {L"TRACE KRN", L"DS_Password=secret to the end of the text", L"DS_Password=<******>"},
        {L"TRACE ODBC", L"x=1;pwd=secret;y=2", L"x=1;pwd=<******>;y=2"},
        {L"TRACE ODBC", L"PWD=", L"PWD=<******>"},
        {L"TRACE ODBC", L"PWD=se,cr,et", L"PWD=<******>"},
        {L"TRACE ODBC", L"PWD=a;X=1;Pwd=b", L"PWD=<******>;X=1;Pwd=<******>"},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(c.written, Masked(c.dbms, c.dbParm)) << Narrow(c.dbms) << " " << Narrow(c.dbParm);
}

// Every spelling a user may give a password in: nothing of "s3cret" may
// stay in the text, and everything that is no password stays as it was.
TEST_F(MaskedDbParmTest, PasswordValuesAreMaskedInEverySpelling) {
    const MaskCase cases[] = {
        {L"TRACE ORA", L"PoolPwd=s3;cr'et", L"PoolPwd=<******>"},
        {L"TRACE I10", L"EncryptionPass=s3cret,Z=1", L"EncryptionPass=<******>,Z=1"},
        // On its own interface the keyword keeps its own end, the comma, also
        // inside a DBParm string.
        {L"TRACE I10", L"C='X=1;EncryptionPass=s3;s3',D=1", L"C='X=1;EncryptionPass=<******>,D=1"},
        {L"TRACE ODBC", L"PWD=;PWD=;PWD=;PWD=", L"PWD=<******>;PWD=<******>;PWD=<******>;PWD=<******>"},
        {L"TRACE ODBC", L"PWD=PWD=PWD=;z", L"PWD=<******>;z"},
        {L"TRACE ODBC", L"Database=x;UID=me", L"Database=x;UID=me"},
        // Blanks around the equals sign.
        {L"TRACE ODBC", L"PWD =s3cret;B=2", L"PWD =<******>;B=2"},
        {L"TRACE ODBC", L"PWD= s3cret;B=2", L"PWD=<******>;B=2"},
        {L"TRACE ODBC", L"A=1; Pwd \t=  s3cret ;B=2", L"A=1; Pwd \t=<******>;B=2"},
        {L"TRACE ODBC", L"C='DSN=x;PWD = s3cret',D=1", L"C='DSN=x;PWD =<******>',D=1"},
        {L"TRACE ODBC", L"PWD = ", L"PWD =<******>"},
        // ODBC's keywords on every interface, beside the interface's own.
        {L"TRACE ODBC", L"PASSWORD=s3cret;B=2", L"PASSWORD=<******>;B=2"},
        {L"TRACE ODBC", L"C='DSN=x;Password=s3cret;UID=u'", L"C='DSN=x;Password=<******>;UID=u'"},
        {L"TRACE KRN", L"PWD=s3cret;B=2", L"PWD=<******>;B=2"},
        {L"TRACE SYC", L"pwd=s3cret;B=2", L"pwd=<******>;B=2"},
        {L"TRACE ORA", L"PoolPwd=s3cret,ConnectString='DSN=x;PWD=s3cret;password=s3cret'",
         L"PoolPwd=<******>,ConnectString='DSN=x;PWD=<******>;password=<******>'"},
        {L"TRACE I10", L"EncryptionPass=s3cret,password = s3cret", L"EncryptionPass=<******>,password =<******>"},
        // A keyword that ends in another keeps its own rule; one that ends
        // in PWD holds a password too; one that only begins with it does not.
        {L"TRACE KRN", L"DS_Password=s3cret,B=2", L"DS_Password=<******>,B=2"},
        {L"TRACE ORA", L"PoolPwd = s3cret,B=2", L"PoolPwd =<******>,B=2"},
        {L"TRACE ODBC", L"OLDPWD=s3cret;NEWPWD=s3cret;B=2", L"OLDPWD=<******>;NEWPWD=<******>;B=2"},
        {L"TRACE ODBC", L"XPWD=s3cret;PWD=s3cret", L"XPWD=<******>;PWD=<******>"},
        {L"TRACE ODBC", L"PWDX=shown;UID=PWD;PWD", L"PWDX=shown;UID=PWD;PWD"},
        // The numbered passwords of a multi-factor sign-in; other numbers
        // are no password keywords.
        {L"TRACE ODBC", L"C='DSN=my;PWD1=s3a;pwd2 = s3b;Password3={s3;c}'",
         L"C='DSN=my;PWD1=<******>;pwd2 =<******>;Password3=<******>'"},
        {L"TRACE ORA", L"PoolPwd=s3,C='DSN=my;PASSWORD1=s3'", L"PoolPwd=<******>,C='DSN=my;PASSWORD1=<******>'"},
        {L"TRACE ODBC", L"PWD4=shown;PWD12=shown;PASSWORD0=shown", L"PWD4=shown;PWD12=shown;PASSWORD0=shown"},
        // A braced value runs to its closing brace ("}}" stands inside) and
        // on to the end of its attribute.
        {L"TRACE ODBC", L"PWD={}s3cret", L"PWD=<******>"},
        {L"TRACE ODBC", L"C='DSN=x;PWD={}s3cret;UID=u'", L"C='DSN=x;PWD=<******>;UID=u'"},
        {L"TRACE ODBC", L"C='DSN=x;PWD={s3;cr}et}'", L"C='DSN=x;PWD=<******>'"},
        {L"TRACE ODBC", L"C='DSN=x;PWD={s3}};c};X=1'", L"C='DSN=x;PWD=<******>;X=1'"},
        {L"TRACE ODBC", L"C='DSN=x;PWD={s3''c;x}',D=1", L"C='DSN=x;PWD=<******>',D=1"},
        {L"TRACE ORA", L"PoolPwd={s3,cret},B=2", L"PoolPwd=<******>,B=2"},
        // A DBParm string that closes inside the value ends the pair: what
        // the parser drops up to the comma goes with the value.
        {L"TRACE ODBC", L"C='DSN=x;PWD=s3'cret',D=1", L"C='DSN=x;PWD=<******>,D=1"},
        {L"TRACE ODBC", L"C='DSN=x;PWD={s3'cret},D=1", L"C='DSN=x;PWD=<******>,D=1"},
        {L"TRACE ODBC", L"C='DSN=x;PWD={s3;cret', D=1", L"C='DSN=x;PWD=<******>', D=1"},
        // Double quotes, and apostrophes outside a DBParm string, quote too.
        {L"TRACE ODBC", L"C='DSN=x;PWD=\"s3;c\"\"r\";UID=u'", L"C='DSN=x;PWD=<******>;UID=u'"},
        {L"TRACE ODBC", L"A=1;PWD='s3;cret';B=2", L"A=1;PWD=<******>;B=2"},
        {L"TRACE ODBC", L"Name=O'Brien,PWD=s3'cr;et", L"Name=O'Brien,PWD=<******>"},
        {L"TRACE ODBC", L"C='DSN=x;PWD=''s3;c'';UID=u'", L"C='DSN=x;PWD=<******>;UID=u'"},
        // A value that is a DBParm string of its own runs to its closing
        // apostrophe and on to the pair's comma or the attribute's end.
        {L"TRACE ODBC", L"PWD='s3;cr,et',B=2", L"PWD=<******>,B=2"},
        {L"TRACE ODBC", L"PWD='s3'cret;B=2", L"PWD=<******>;B=2"},
        {L"TRACE ODBC", L"PWD='s3''cr';X=1", L"PWD=<******>;X=1"},
        {L"TRACE ODBC", L"PWD='s3,never closed", L"PWD=<******>"},
        {L"TRACE ORA", L"PoolPwd='s3,cret',B=2", L"PoolPwd=<******>,B=2"},
        {L"TRACE ORA", L"PoolPwd='s3''cr';X=1,B=2", L"PoolPwd=<******>,B=2"},
        // Inside a DBParm string: its closing apostrophe ends the value, a
        // doubled one belongs to it, an empty password keeps what follows.
        {L"TRACE ODBC", L"C='DSN=x;PWD=s3''cret',B=1", L"C='DSN=x;PWD=<******>',B=1"},
        {L"TRACE ODBC", L"S='A=1;PWD=',B=2", L"S='A=1;PWD=<******>',B=2"},
        {L"TRACE ODBC", L"C='DSN=x;PWD=',D=1,S='No'", L"C='DSN=x;PWD=<******>',D=1,S='No'"},
        {L"TRACE ODBC", L"C='PWD=s3',D='PWD=s3''c'", L"C='PWD=<******>',D='PWD=<******>'"},
        {L"TRACE ODBC", L"PWD=s3cret'", L"PWD=<******>"},
        // A value that runs on past a comma, a quote or a brace that the
        // reader of another keyword does not see swallows that keyword: the
        // mask runs on to the end of its value too.
        {L"TRACE ORA", L"PWD=a,PoolPwd=s3;cret", L"PWD=<******>"},
        {L"TRACE KRN", L"Password=a, DS_Password=s3;cret,B=1", L"Password=<******>,B=1"},
        {L"TRACE I10", L"PWD={a},EncryptionPass=s3;cret", L"PWD=<******>"},
        {L"TRACE KRN", L"DS_Password=\"x,C='DSN=y;PWD=s3\"c,ret'", L"DS_Password=<******>'"},
        // The change line's switch beside a password.
        {L"TRACE ODBC", L"QXTrace=0,ConnectString='DSN=x;PWD={s3;cret}'", L"QXTrace=0,ConnectString='DSN=x;PWD=<******>'"},
        // Only a value that begins with an apostrophe is a quoted string: one
        // inside another value opens nothing.
        // A comma does not end a PWD value, so it runs on into a later
        // pair's DBParm string, whose doubled apostrophes stand inside it.
        {L"TRACE ODBC", L"PWD={s3},PWD='s3;''s3;''s3',B=1", L"PWD=<******>,B=1"},
        {L"TRACE ODBC", L"PWD={s3},K=v'x,PWD ='s3;''s3',B=1", L"PWD=<******>,B=1"},
        {L"TRACE ODBC", L"Name=O'Brien,PWD='s3;cret',B=2", L"Name=O'Brien,PWD=<******>,B=2"},
        {L"TRACE ODBC", L"Name=O'Brien,C='DSN=x;PWD=s3cret',PWD='a;b'", L"Name=O'Brien,C='DSN=x;PWD=<******>',PWD=<******>"},
    };
    ExpectMaskedWithoutSecrets(cases);
}

// One row for each secret name, and for the PWD and PASSWORD family: a
// keyword whose name ends in it is masked on every interface, as a DBParm
// pair of its own (its value ends at the comma) and inside a connect string
// (at the ";"); "s3" stands for the secret. Keywords that only begin with a
// secret name, or hold it in their value, stay as they are.
TEST_F(MaskedDbParmTest, SecretKeywordsAreMaskedByTheirName) {
    const MaskCase cases[] = {
        // ...Secret
        {L"TRACE ODBC", L"C='Driver=x;KeyStoreSecret=s3cr;Database=d',D=1",
         L"C='Driver=x;KeyStoreSecret=<******>;Database=d',D=1"},
        {L"TRACE ORA", L"ClientSecret = s3,B=2", L"ClientSecret =<******>,B=2"},
        // ...Token
        {L"TRACE ODBC", L"C='Server=s;AccessToken={s3;x};UID=u'", L"C='Server=s;AccessToken=<******>;UID=u'"},
        {L"TRACE KRN", L"token='s3,s3',B=2", L"token=<******>,B=2"},
        // ...Pwd
        {L"TRACE KRN", L"C='DSN=x;OldPwd=s3;UID=u'", L"C='DSN=x;OldPwd=<******>;UID=u'"},
        {L"TRACE ODBC", L"PoolPwd=s3;B=2", L"PoolPwd=<******>;B=2"},
        // ...Password
        {L"TRACE ODBC", L"C='DSN=x;DS_Password=s3;UID=u'", L"C='DSN=x;DS_Password=<******>;UID=u'"},
        {L"TRACE ORA", L"ProxyPassword=s3;B=2", L"ProxyPassword=<******>;B=2"},
        // ...Passphrase
        {L"TRACE ODBC", L"C='DSN=x;SSLKeyPassphrase=s3;UID=u'", L"C='DSN=x;SSLKeyPassphrase=<******>;UID=u'"},
        {L"TRACE I10", L"Passphrase=s3,B=2", L"Passphrase=<******>,B=2"},
        // EncryptionPass, I10's own keyword, on every other interface too
        // (a dialog connection's record may name I10 when the block does not)
        {L"TRACE ODBC", L"EncryptionPass=s3,B=2", L"EncryptionPass=<******>,B=2"},
        {L"TRACE ORA", L"C='DSN=x;EncryptionPass=s3;UID=u'", L"C='DSN=x;EncryptionPass=<******>;UID=u'"},
        // The PWD and PASSWORD family
        {L"TRACE ODBC", L"C='DSN=x;PWD=s3;UID=u'", L"C='DSN=x;PWD=<******>;UID=u'"},
        {L"TRACE ORA", L"C='DSN=x;Password2=s3;UID=u'", L"C='DSN=x;Password2=<******>;UID=u'"},
        // No secret: verbatim.
        {L"TRACE ODBC", L"C='DSN=x;TokenType=jwt;SecretName=k;Authentication=ActiveDirectoryPassword'",
         L"C='DSN=x;TokenType=jwt;SecretName=k;Authentication=ActiveDirectoryPassword'"},
        {L"TRACE ODBC", L"KeyStoreAuthentication=KeyVaultClientSecret,KeyStorePrincipalId=app",
         L"KeyStoreAuthentication=KeyVaultClientSecret,KeyStorePrincipalId=app"},
    };
    ExpectMaskedWithoutSecrets(cases);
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
