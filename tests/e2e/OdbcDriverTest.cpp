// QXODBC.dll driven directly through its request entry against a real SQLite
// database file: input parameters of every type, catalog requests,
// transactions and the DBParm change, shutdown, and the requests it must
// refuse with a clear error.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "interface/HostRecords.h"
#include "interface/RequestBlock.h"
#include "qxtra/host/HostApi.h"
#include "apps/qxrun/ResultTable.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/e2e/QxrunProcess.h"
#include "tests/support/TestFiles.h"

namespace {

enum : uint32_t {
    Commit = 1, Connect = 3, Disconnect = 4, Execute = 5, Rollback = 6, TableList = 7, ColumnsInfo = 9,
    Prepare = 21, Describe = 22, FetchNext = 23, AffectedRows = 38, NewDbParm = 170, Shutdown = 219,
    PrepareWithParms = 224, BindInputParms = 244, ExecuteInputParms = 245,
};

// A host list of InputParameter records, built the way a host hands it over.
class ParameterList {
public:
    void Add(int32_t type, const void* value, const wchar_t* id, int32_t indicator = 0) {
        auto p = std::make_unique<InputParameter>();
        std::memset(p.get(), 0, sizeof *p);
        p->Value = value;
        p->TypeCode = type;
        p->Indicator = indicator;
        wcsncpy(p->Id, id, 255);
        params_.push_back(std::move(p));
    }
    HostList* List() {
        nodes_.assign(params_.size(), HostListNode{});
        for (size_t i = 0; i < params_.size(); ++i) {
            nodes_[i].Element = params_[i].get();
            nodes_[i].Next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
        }
        list_ = HostList{};
        list_.Head = nodes_.empty() ? nullptr : &nodes_.front();
        list_.Tail = nodes_.empty() ? nullptr : &nodes_.back();
        list_.Count = int32_t(nodes_.size());
        return &list_;
    }

private:
    std::vector<std::unique_ptr<InputParameter>> params_;
    std::vector<HostListNode> nodes_;
    HostList list_{};
};

class OdbcDriver : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(L"QXODBC.dll");
        ASSERT_NE(module_, nullptr);
        entry_ = reinterpret_cast<DriverEntry>(
            reinterpret_cast<void*>(GetProcAddress(module_, "QXDriverEntry")));
        ASSERT_NE(entry_, nullptr);
        block_ = std::make_unique<RequestBlock>();
        std::memset(block_.get(), 0, sizeof(RequestBlock));
        block_->MemoryPool = QxshrPoolCreate();
        SetDbParm(SqliteDbParm(folder_.File(L"driver.db")));
    }
    void TearDown() override {
        Request(Shutdown);
        QxshrPoolDestroy(block_->MemoryPool);
    }
    void SetDbParm(const std::wstring& dbparm) {
        dbparm_ = dbparm;
        block_->DbParmText = dbparm_.c_str();
    }
    int32_t Request(uint32_t command, const wchar_t* text = nullptr) {
        block_->Command = command;
        block_->SqlText = text;
        entry_(block_.get());
        return block_->ReturnCode;
    }
    std::string Message() const { return Narrow(block_->MessageText); }
    // Prepare, execute and commit; the statement must succeed.
    void Run(const wchar_t* sql) {
        ASSERT_EQ(Request(Prepare, sql), 0) << Message();
        ASSERT_EQ(Request(Execute), 0) << Message();
        ASSERT_EQ(Request(Commit), 0) << Message();
    }
    std::vector<ColumnDescriptor*> Columns() const {
        std::vector<ColumnDescriptor*> columns;
        HostList* list = block_->ResultSet;
        for (HostListNode* n = list ? list->Head : nullptr; n; n = n->Next) {
            columns.push_back(static_cast<ColumnDescriptor*>(n->Element));
            if (n == list->Tail) break;
        }
        return columns;
    }
    // The text values of one column over every remaining row.
    std::vector<std::wstring> FetchTexts(size_t column) {
        std::vector<std::wstring> values;
        while (Request(FetchNext) == 0)
            values.push_back(static_cast<const wchar_t*>(Columns().at(column)->ValueBuffer));
        EXPECT_EQ(block_->ReturnCode, 1) << Message();
        return values;
    }

    TempFolder folder_;
    HMODULE module_ = nullptr;
    DriverEntry entry_ = nullptr;
    std::unique_ptr<RequestBlock> block_;
    std::wstring dbparm_;
};

std::wstring DecimalText(const void* buffer) {
    DECIMAL value;
    std::memcpy(&value, buffer, sizeof value);
    BSTR text = nullptr;
    if (FAILED(VarBstrFromDec(&value, LOCALE_INVARIANT, 0, &text))) return L"?";
    std::wstring result(text);
    SysFreeString(text);
    return result;
}

}  // namespace

TEST_F(OdbcDriver, InputParametersOfEveryTypeAreBoundNotSpliced) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    Run(L"create table p (v varchar(40), l integer, i smallint, f real, d decimal(10,2), t datetime, n varchar(5))");

    // The text looks like SQL on purpose: a bound value is stored, never run.
    const wchar_t* text = L"x'); drop table p; --";
    int32_t longValue = -7;
    int16_t intValue = 300;
    double floatValue = 2.5;
    DECIMAL decimal{};
    wchar_t decimalText[] = L"12.34";
    ASSERT_EQ(VarDecFromStr(decimalText, LOCALE_INVARIANT, 0, &decimal), S_OK);
    DateTimeValue stamp{250000, 124, 11, 31, 23, 59, 58};
    ParameterList params;
    params.Add(QxVChar, text, L"v");
    params.Add(QxLong, &longValue, L"l");
    params.Add(QxInt, &intValue, L"i");
    params.Add(QxFloat, &floatValue, L"f");
    params.Add(QxDecimal, &decimal, L"d");
    params.Add(QxDateTime, &stamp, L"t");
    params.Add(QxVChar, nullptr, L"n", -1);
    block_->RequestRecord = params.List();
    ASSERT_EQ(Request(PrepareWithParms, L"insert into p values (?, ?, ?, ?, ?, ?, ?)"), 0) << Message();
    ASSERT_EQ(Request(ExecuteInputParms), 0) << Message();
    ASSERT_EQ(Request(AffectedRows), 0);
    EXPECT_EQ(block_->ResultValue, 1);

    // Rebinding new values to the same statement inserts a second row.
    longValue = 8;
    ASSERT_EQ(Request(BindInputParms), 0) << Message();
    ASSERT_EQ(Request(ExecuteInputParms), 0) << Message();
    ASSERT_EQ(Request(Commit), 0) << Message();

    block_->RequestRecord = nullptr;
    ASSERT_EQ(Request(Prepare, L"select v, l, i, f, d, t, n from p order by l"), 0) << Message();
    ASSERT_EQ(Request(Describe), 0) << Message();
    std::vector<ColumnDescriptor*> c = Columns();
    ASSERT_EQ(c.size(), 7u);
    // SQLite's integer columns may hold any 64-bit value: they come as DECIMAL.
    const int32_t types[] = {QxVChar, QxDecimal, QxDecimal, QxFloat, QxDecimal, QxDateTime, QxVChar};
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i]->TypeCode, types[i]) << i;
    EXPECT_STREQ(c[0]->Name, L"v");
    EXPECT_EQ(c[0]->Length, 40);

    ASSERT_EQ(Request(Execute), 0) << Message();
    ASSERT_EQ(Request(FetchNext), 0) << Message();
    EXPECT_STREQ(static_cast<const wchar_t*>(c[0]->ValueBuffer), text);
    EXPECT_EQ(DecimalText(c[1]->ValueBuffer), L"-7");
    EXPECT_EQ(DecimalText(c[2]->ValueBuffer), L"300");
    EXPECT_EQ(*static_cast<double*>(c[3]->ValueBuffer), 2.5);
    EXPECT_EQ(DecimalText(c[4]->ValueBuffer), L"12.34");
    const auto* fetched = static_cast<const DateTimeValue*>(c[5]->ValueBuffer);
    EXPECT_EQ(fetched->Year, 124);
    EXPECT_EQ(fetched->Month, 11);
    EXPECT_EQ(fetched->Day, 31);
    EXPECT_EQ(fetched->Hour, 23);
    EXPECT_EQ(fetched->Second, 58);
    EXPECT_EQ(*c[6]->Indicator, -1);
    EXPECT_EQ(*c[0]->Indicator, int32_t(wcslen(text)));
    ASSERT_EQ(Request(FetchNext), 0) << Message();
    EXPECT_EQ(DecimalText(c[1]->ValueBuffer), L"8");
    EXPECT_EQ(Request(FetchNext), 1);
}

// Values the host's records cannot mean are refused, never stored as
// something else; unsigned values keep their whole range.
TEST_F(OdbcDriver, InputParametersOutOfRangeAreRefusedAndUnsignedOnesKeepTheirValue) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    Run(L"create table q (x)");
    DECIMAL bigScale{};
    bigScale.scale = 200;
    bigScale.Lo32 = 12345;
    DECIMAL oddSign{};
    oddSign.sign = 0x55;
    oddSign.Lo32 = 1;
    const DateTimeValue badMonth{0, 124, 200, 1, 0, 0, 0};
    const DateTimeValue badDay{0, 123, 1, 29, 0, 0, 0};       // February 29th, 2023
    const DateTimeValue badMicros{5000000, 124, 0, 1, 0, 0, 0};
    const DateTimeValue badHour{0, 0, 0, 0, 25, 0, 0};
    struct Case {
        int32_t Type;
        const void* Value;
        const char* Message;
    } cases[] = {
        {QxDecimal, &bigScale, "no valid DECIMAL"}, {QxDecimal, &oddSign, "no valid DECIMAL"},
        {QxDateTime, &badMonth, "no valid date"},   {QxDate, &badDay, "no valid date"},
        {QxDateTime, &badMicros, "no valid date"},  {QxTime, &badHour, "no valid time"},
    };
    for (const Case& c : cases) {
        ParameterList params;
        params.Add(c.Type, c.Value, L":x");
        block_->RequestRecord = params.List();
        EXPECT_EQ(Request(PrepareWithParms, L"insert into q values (?)"), -1) << c.Message;
        EXPECT_NE(Message().find(c.Message), std::string::npos) << Message();
    }

    const uint32_t large = 3000000000u;
    const uint16_t wide = 40000;
    ParameterList params;
    params.Add(QxULong, &large, L":l");
    block_->RequestRecord = params.List();
    ASSERT_EQ(Request(PrepareWithParms, L"insert into q values (?)"), 0) << Message();
    ASSERT_EQ(Request(ExecuteInputParms), 0) << Message();
    ParameterList second;
    second.Add(QxUInt, &wide, L":u");
    block_->RequestRecord = second.List();
    ASSERT_EQ(Request(PrepareWithParms, L"insert into q values (?)"), 0) << Message();
    ASSERT_EQ(Request(ExecuteInputParms), 0) << Message();
    // A DATE is stored as a date and a TIME as a time of day, as the data
    // source writes them, so that comparing with such a literal finds them;
    // the fields the type has no use for are not looked at.
    const DateTimeValue day{250000, 124, 11, 31, 23, 59, 58};
    const DateTimeValue clock{250000, 7, 200, 0, 23, 59, 58};
    for (const auto& typed : {std::make_pair(QxDate, &day), std::make_pair(QxTime, &clock)}) {
        ParameterList one;
        one.Add(typed.first, typed.second, L":d");
        block_->RequestRecord = one.List();
        ASSERT_EQ(Request(PrepareWithParms, L"insert into q values (?)"), 0) << Message();
        ASSERT_EQ(Request(ExecuteInputParms), 0) << Message();
    }
    block_->RequestRecord = nullptr;
    ASSERT_EQ(Request(Prepare, L"select cast(x as text) from q order by rowid"), 0) << Message();
    ASSERT_EQ(Request(Execute), 0) << Message();
    EXPECT_EQ(FetchTexts(0), (std::vector<std::wstring>{L"3000000000", L"40000", L"2024-12-31", L"23:59:58"}));
}

// What a column really holds reaches the host whole: SQLite's declared
// types are only affinities, so an integer column may hold a 64-bit value,
// a fraction or text. A value that the column's host type cannot carry
// fails the fetch with a message naming the column, never a wrapped number,
// a false NULL or a silent "could not convert".
TEST_F(OdbcDriver, ValuesArriveWholeOrTheFetchSaysWhichColumnCannotCarryThem) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    struct Case {
        const wchar_t* Declared;
        const wchar_t* Value;        // SQL literal
        int32_t Type;                // host type of the column
        const char* Shown;           // the value as qxrun prints it, or the failure message
        bool Fails;
    } cases[] = {
        {L"integer", L"4294967296", QxDecimal, "4294967296", false},
        {L"integer", L"-9223372036854775808", QxDecimal, "-9223372036854775808", false},
        {L"smallint", L"70000", QxDecimal, "70000", false},
        {L"integer", L"2.5", QxDecimal, "2.5", false},
        {L"integer", L"null", QxDecimal, "NULL", false},
        {L"decimal(10,2)", L"12.34", QxDecimal, "12.34", false},
        {L"decimal(38,10)", L"1.23e29", QxVChar, "1.23e+29", false},
        {L"bigint", L"9223372036854775807", QxDecimal, "9223372036854775807", false},
        {L"date", L"'2024-02-29'", QxDate, "2024-02-29", false},
        // A DATE carries no time of day, as a timestamp read as a date has none.
        {L"date", L"'2024-01-02 03:04:05.5'", QxDate, "2024-01-02", false},
        {L"time", L"'23:59:59'", QxTime, "23:59:59", false},
        {L"time", L"'13:14:15.25'", QxTime, "13:14:15.250000", false},
        {L"datetime", L"'2021-03-04 09:15:00.25'", QxDateTime, "2021-03-04 09:15:00.250000", false},
        {L"decimal(10,2)", L"1.23e29", QxDecimal,
         "Column v holds '1.23e+29', which cannot be carried as a DECIMAL", true},
        {L"decimal(10,2)", L"1e-30", QxDecimal, "Column v holds '1.0e-30', which cannot be carried as a DECIMAL", true},
        {L"integer", L"'abc'", QxDecimal, "Column v holds 'abc', which cannot be carried as a DECIMAL", true},
        {L"integer", L"'0,0'", QxDecimal, "Column v holds '0,0', which cannot be carried as a DECIMAL", true},
        {L"integer", L"' 12 '", QxDecimal, "12", false},
        {L"date", L"'2023-02-29'", QxDate, "Column v holds '2023-02-29', which cannot be carried as a DATE", true},
        {L"time", L"'24:00:00'", QxTime, "Column v holds '24:00:00', which cannot be carried as a TIME", true},
        {L"datetime", L"'soon'", QxDateTime, "Column v holds 'soon', which cannot be carried as a DATETIME", true},
        {L"real", L"0.1 + 0.2", QxFloat, "0.3", false},
        {L"real", L"null", QxFloat, "NULL", false},
        {L"real", L"'abc'", QxFloat, "Column v holds 'abc', which cannot be carried as a FLOAT", true},
        // Text that merely begins with a number is no number.
        {L"real", L"'12abc'", QxFloat, "Column v holds '12abc', which cannot be carried as a FLOAT", true},
        {L"real", L"'0x10'", QxFloat, "Column v holds '0x10', which cannot be carried as a FLOAT", true},
        {L"real", L"' 2.5 '", QxFloat, "2.5", false},
        {L"real", L"9e999", QxFloat, "inf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.Declared) + L" " + c.Value));
        Run(L"drop table if exists v");
        Run((L"create table v (v " + std::wstring(c.Declared) + L")").c_str());
        Run((L"insert into v values (" + std::wstring(c.Value) + L")").c_str());
        ASSERT_EQ(Request(Prepare, L"select v from v"), 0) << Message();
        ASSERT_EQ(Request(Describe), 0) << Message();
        const ColumnDescriptor* v = Columns().at(0);
        EXPECT_EQ(v->TypeCode, c.Type);
        ASSERT_EQ(Request(Execute), 0) << Message();
        if (c.Fails) {
            EXPECT_EQ(Request(FetchNext), -1);
            EXPECT_NE(Message().find(c.Shown), std::string::npos) << Message();
        } else {
            ASSERT_EQ(Request(FetchNext), 0) << Message();
            EXPECT_EQ(Narrow(FormatValue(v->TypeCode, *v->Indicator, v->ValueBuffer)), c.Shown);
            if (v->TypeCode == QxDate && *v->Indicator >= 0) {
                const auto* date = static_cast<const DateTimeValue*>(v->ValueBuffer);
                EXPECT_EQ(date->Hour + date->Minute + date->Second + date->Microseconds, 0u);
            }
        }
        Request(Commit);
    }
}

// Texts and binary values without a declared bound come back whole up to a
// mebibyte (the limit in characters for texts, in bytes for binary ones);
// longer ones are cut, and the fetch says so.
TEST_F(OdbcDriver, LongValuesComeBackWholeUpToAMebibyte) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    Run(L"create table l (t text, b blob)");
    constexpr int MiB = 1 << 20;
    struct Case {
        const wchar_t* Insert;
        int32_t Rc;
        int32_t TextUnits, BlobBytes;
    } cases[] = {
        {L"insert into l values (printf('%.*c', 8001, 'x'), zeroblob(8001))", 0, 8001, 8001},
        {L"insert into l values (printf('%.*c', 1048576, 'x'), zeroblob(1048576))", 0, MiB, MiB},
        // 2^20 characters outside the Basic Multilingual Plane: 2^21 UTF-16 units.
        {L"insert into l values (replace(printf('%.*c', 1048576, 'x'), 'x', char(128512)), null)", 0, 2 * MiB, -1},
        {L"insert into l values (printf('%.*c', 1048577, 'x'), zeroblob(1048577))", 2, MiB, MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.Insert));
        Run(L"delete from l");
        Run(c.Insert);
        ASSERT_EQ(Request(Prepare, L"select t, b from l"), 0) << Message();
        ASSERT_EQ(Request(Execute), 0) << Message();
        ASSERT_EQ(Request(FetchNext), c.Rc) << Message();
        std::vector<ColumnDescriptor*> cols = Columns();
        EXPECT_EQ(*cols[0]->Indicator, c.TextUnits);
        EXPECT_EQ(wcslen(static_cast<const wchar_t*>(cols[0]->ValueBuffer)), size_t(c.TextUnits));
        EXPECT_EQ(*cols[1]->Indicator, c.BlobBytes);
        if (c.Rc == 2) {
            EXPECT_NE(Message().find("does not fit its buffer of 1048576"), std::string::npos) << Message();
        }
        Request(Commit);
    }

    // Texts that declare no size (an expression, a bare VARCHAR) are bound
    // by nothing either, whatever size SQLite's driver describes them with.
    Run(L"create table v (a varchar)");
    Run(L"insert into v values (printf('%.*c', 300, 'v'))");
    ASSERT_EQ(Request(Prepare, L"select a, a || 'w' as e from v"), 0) << Message();
    ASSERT_EQ(Request(Execute), 0) << Message();
    ASSERT_EQ(Request(FetchNext), 0) << Message();
    std::vector<ColumnDescriptor*> undeclared = Columns();
    EXPECT_EQ(static_cast<const wchar_t*>(undeclared.at(0)->ValueBuffer), std::wstring(300, L'v'));
    EXPECT_EQ(static_cast<const wchar_t*>(undeclared.at(1)->ValueBuffer), std::wstring(300, L'v') + L"w");
    Request(Commit);

    // Read in pieces, a long value is put together in its order.
    std::wstring expected;
    for (int i = 1; i <= 150000; ++i) expected += (i > 1 ? L"," : L"") + std::to_wstring(i) + (i % 7 ? L"" : L"\u00E9");
    Run(L"delete from l");
    Run(L"insert into l (t) with recursive c(i) as (select 1 union all select i + 1 from c where i < 150000) "
        L"select group_concat(i || case when i % 7 then '' else char(233) end, ',') from c");
    ASSERT_EQ(Request(Prepare, L"select t from l"), 0) << Message();
    ASSERT_EQ(Request(Execute), 0) << Message();
    ASSERT_EQ(Request(FetchNext), 0) << Message();
    const std::wstring fetched = static_cast<const wchar_t*>(Columns().at(0)->ValueBuffer);
    EXPECT_EQ(fetched.size(), expected.size());
    EXPECT_TRUE(fetched == expected);
}

// A column size counts characters, also those outside the Basic
// Multilingual Plane; a cut never splits one.
TEST_F(OdbcDriver, TextsFitByCharactersAndAreNeverCutInsideOne) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    Run(L"create table s (v varchar(3))");
    const std::wstring fits = L"ab\U0001F600";
    const std::wstring tooLong = L"a\U0001F600bc";
    for (const std::wstring* value : {&fits, &tooLong}) {
        ParameterList params;
        params.Add(QxVChar, value->c_str(), L":v");
        block_->RequestRecord = params.List();
        ASSERT_EQ(Request(PrepareWithParms, L"insert into s values (?)"), 0) << Message();
        ASSERT_EQ(Request(ExecuteInputParms), 0) << Message();
        ASSERT_EQ(Request(Commit), 0) << Message();
    }
    block_->RequestRecord = nullptr;
    ASSERT_EQ(Request(Prepare, L"select v from s order by rowid"), 0) << Message();
    ASSERT_EQ(Request(Execute), 0) << Message();
    ASSERT_EQ(Request(Describe), 0) << Message();
    ASSERT_EQ(Request(FetchNext), 0) << Message();
    const ColumnDescriptor* v = Columns().at(0);
    EXPECT_EQ(Narrow(static_cast<const wchar_t*>(v->ValueBuffer)), Narrow(fits));
    EXPECT_EQ(Request(FetchNext), 2);
    EXPECT_EQ(Narrow(static_cast<const wchar_t*>(v->ValueBuffer)), Narrow(L"a\U0001F600b"));
    EXPECT_EQ(*v->Indicator, 4);
}

// The driver manager's trace writes the connect string as it is.
TEST_F(OdbcDriver, ManagerTraceIsRefusedToAConnectStringWithAPassword) {
    const std::wstring trace = folder_.File(L"manager.log");
    SetDbParm(SqliteDbParm(folder_.File(L"driver.db"), L";pwd=secret") + L",OdbcTraceFile='" +
              OdbcDatabasePath(trace) + L"'");
    EXPECT_EQ(Request(Connect), -1);
    EXPECT_NE(Message().find("OdbcTraceFile"), std::string::npos) << Message();
    EXPECT_EQ(GetFileAttributesW(trace.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(OdbcDriver, CatalogRequestsGiveResultSetsOfTablesAndColumns) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    Run(L"create table alpha (a integer, b varchar(3))");
    Run(L"create table beta (c real)");
    // "_" would match any character if the name were taken as a pattern.
    Run(L"create table a_b (x integer)");
    Run(L"create table acb (y integer)");

    ASSERT_EQ(Request(TableList), 0) << Message();
    ASSERT_EQ(Request(Describe), 0) << Message();
    ASSERT_GE(Columns().size(), 3u);
    EXPECT_EQ(FetchTexts(2), (std::vector<std::wstring>{L"alpha", L"beta", L"a_b", L"acb"}));   // TABLE_NAME

    ASSERT_EQ(Request(ColumnsInfo, L"alpha"), 0) << Message();
    ASSERT_EQ(Request(Describe), 0) << Message();
    EXPECT_EQ(FetchTexts(3), (std::vector<std::wstring>{L"a", L"b"}));          // COLUMN_NAME

    ASSERT_EQ(Request(ColumnsInfo, L"a_b"), 0) << Message();
    ASSERT_EQ(Request(Describe), 0) << Message();
    EXPECT_EQ(FetchTexts(3), (std::vector<std::wstring>{L"x"}));
    ASSERT_EQ(Request(8, L"a_b"), 0) << Message();
    ASSERT_EQ(Request(Describe), 0) << Message();
    EXPECT_EQ(FetchTexts(2), (std::vector<std::wstring>{L"a_b"}));

    // Under Wine the driver manager's catalog entries would lose such a
    // name and answer for another table: the request is refused instead.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        EXPECT_EQ(Request(ColumnsInfo, L"t\U0001F600"), -1);
        EXPECT_NE(Message().find("table name holds characters outside the Basic Multilingual Plane"),
                  std::string::npos)
            << Message();
    }
}

TEST_F(OdbcDriver, CommitRollbackAndAutoCommitFromAChangedDbParm) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    Run(L"create table r (a integer)");
    auto count = [&] {
        EXPECT_EQ(Request(Prepare, L"select count(*) from r"), 0) << Message();
        EXPECT_EQ(Request(Execute), 0) << Message();
        EXPECT_EQ(Request(FetchNext), 0) << Message();
        const ColumnDescriptor* n = Columns().at(0);
        std::wstring text = FormatValue(n->TypeCode, *n->Indicator, n->ValueBuffer);
        Request(Commit);
        return text;
    };
    ASSERT_EQ(Request(Prepare, L"insert into r values (1)"), 0);
    ASSERT_EQ(Request(Execute), 0) << Message();
    ASSERT_EQ(Request(Rollback), 0) << Message();
    EXPECT_EQ(count(), L"0");

    SetDbParm(dbparm_ + L",AutoCommit=1");
    ASSERT_EQ(Request(NewDbParm), 0) << Message();
    ASSERT_EQ(Request(Prepare, L"insert into r values (2)"), 0);
    ASSERT_EQ(Request(Execute), 0) << Message();
    ASSERT_EQ(Request(Rollback), 0) << Message();
    EXPECT_EQ(count(), L"1");
}

TEST_F(OdbcDriver, ShutdownFreesTheConnectionAndTheBlockStartsAfresh) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    ASSERT_EQ(Request(Prepare, L"select 1 as one"), 0) << Message();
    ASSERT_EQ(Request(Describe), 0) << Message();
    ASSERT_NE(block_->ResultSet, nullptr);
    EXPECT_EQ(Request(Shutdown), 0);
    EXPECT_EQ(block_->DriverState, nullptr);
    EXPECT_EQ(block_->ResultSet, nullptr);
    EXPECT_EQ(Request(Prepare, L"select 1"), -1);
    ASSERT_EQ(Request(Connect), 0) << Message();
    EXPECT_EQ(Request(Prepare, L"select 1"), 0) << Message();
}

TEST_F(OdbcDriver, RequestsItCannotCarryOutAnswerWithAClearError) {
    struct Case {
        bool Connected;
        uint32_t Command;
        const wchar_t* Sql;
        const char* Message;
    } cases[] = {
        {false, Prepare, L"select 1", "Not connected"},
        {false, 77, nullptr, "does not support request 77"},
        {true, 77, nullptr, "does not support request 77"},
        {true, Execute, nullptr, "No statement is prepared"},
        {true, Describe, nullptr, "No statement is prepared"},
        {true, Connect, nullptr, "Already connected"},
        {true, Prepare, L"", "empty"},
    };
    for (const auto& c : cases) {
        Request(Shutdown);
        if (c.Connected) {
            ASSERT_EQ(Request(Connect), 0) << Message();
        }
        EXPECT_EQ(Request(c.Command, c.Sql), -1) << c.Command;
        EXPECT_NE(Message().find(c.Message), std::string::npos) << Message();
    }
    // After all of them the connection still works.
    EXPECT_EQ(Request(Prepare, L"select 1"), 0) << Message();
}

TEST_F(OdbcDriver, ConnectionFieldsNeverAddKeysToTheConnectString) {
    SetDbParm(L"ConnectString='Driver=SQLite3'");
    std::wstring database = OdbcDatabasePath(folder_.File(L"x.db")) + L";Driver=Other";
    block_->DatabaseName = database.c_str();
    EXPECT_EQ(Request(Connect), -1);
    EXPECT_NE(Message().find("cannot carry"), std::string::npos) << Message();

    // A plain database name completes a connect string that has none.
    database = OdbcDatabasePath(folder_.File(L"x.db"));
    block_->DatabaseName = database.c_str();
    EXPECT_EQ(Request(Connect), 0) << Message();
}

// A database or driver-manager trace named by its Windows path is that very
// file, also under Wine, where the native libraries would otherwise make a
// file of that name ("C:\...\win.db") in the current folder.
TEST_F(OdbcDriver, WindowsPathsNameTheFilesThemselves) {
    const std::wstring file = folder_.File(L"win.db");
    const std::wstring managerLog = folder_.File(L"manager.log");
    SetDbParm(L"ConnectString='Driver=SQLite3;Database=" + file + L"',OdbcTraceFile='" + managerLog + L"'");
    ASSERT_EQ(Request(Connect), 0) << Message();
    Run(L"create table w (a integer)");
    Request(Shutdown);
    EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(managerLog.c_str()), INVALID_FILE_ATTRIBUTES);

    SetDbParm(L"ConnectString='Driver=SQLite3;Database=" + folder_.File(L"missing\\x.db") + L"'");
    EXPECT_EQ(Request(Connect), -1);
    EXPECT_NE(Message().find("its folder"), std::string::npos) << Message();
    EXPECT_NE(Message().find("does not exist"), std::string::npos) << Message();
}
