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
#include "qxtra/context/HostRecords.h"
#include "qxtra/context/RequestBlock.h"
#include "qxtra/host/HostApi.h"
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
    const int32_t types[] = {QxVChar, QxLong, QxInt, QxFloat, QxDecimal, QxDateTime, QxVChar};
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i]->TypeCode, types[i]) << i;
    EXPECT_STREQ(c[0]->Name, L"v");
    EXPECT_EQ(c[0]->Length, 40);

    ASSERT_EQ(Request(Execute), 0) << Message();
    ASSERT_EQ(Request(FetchNext), 0) << Message();
    EXPECT_STREQ(static_cast<const wchar_t*>(c[0]->ValueBuffer), text);
    EXPECT_EQ(*static_cast<int32_t*>(c[1]->ValueBuffer), -7);
    EXPECT_EQ(*static_cast<int16_t*>(c[2]->ValueBuffer), 300);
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
    EXPECT_EQ(*static_cast<int32_t*>(c[1]->ValueBuffer), 8);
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
    block_->RequestRecord = nullptr;
    ASSERT_EQ(Request(Prepare, L"select cast(x as text) from q order by rowid"), 0) << Message();
    ASSERT_EQ(Request(Execute), 0) << Message();
    EXPECT_EQ(FetchTexts(0), (std::vector<std::wstring>{L"3000000000", L"40000"}));
}

// What a typed column really holds reaches the host as a value, as NULL or
// as "could not convert", never as a wrapped number or a false NULL.
TEST_F(OdbcDriver, TypedValuesArriveCheckedOrAsConversionFailures) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    Run(L"create table v (n integer, s smallint, d date, t time, ts datetime)");
    struct Case {
        const wchar_t* Row;      // the values of one insert
        int32_t N, S;            // expected integers; indicator -2 when kNoValue
        const wchar_t* Date;     // "indicator" or the expected date fields yyyy-mm-dd
        const wchar_t* Time;
        const wchar_t* Stamp;
    };
    constexpr int32_t kNoValue = INT32_MIN;
    const Case cases[] = {
        {L"(42, -7, '2024-02-29', '13:14:15', '2021-03-04 09:15:00.25')", 42, -7, L"2024-02-29",
         L"13:14:15.000000", L"2021-03-04 09:15:00.250000"},
        {L"(5000000000, 70000, '2023-02-29', '24:00:00', '2021-13-01 00:00:00')", kNoValue, kNoValue,
         L"-2", L"-2", L"-2"},
        {L"('abc', 'x', 'garbage', 'later', 'soon')", kNoValue, kNoValue, L"-2", L"-2", L"-2"},
        {L"(null, null, null, null, null)", kNoValue, kNoValue, L"-1", L"-1", L"-1"},
    };
    for (const Case& c : cases) {
        Run(L"delete from v");
        Run((L"insert into v values " + std::wstring(c.Row)).c_str());
        ASSERT_EQ(Request(Prepare, L"select n, s, d, t, ts from v"), 0) << Message();
        ASSERT_EQ(Request(Execute), 0) << Message();
        ASSERT_EQ(Request(Describe), 0) << Message();
        ASSERT_EQ(Request(FetchNext), 0) << Message();
        SCOPED_TRACE(Narrow(c.Row));
        std::vector<ColumnDescriptor*> cols = Columns();
        ASSERT_EQ(cols.size(), 5u);
        auto indicator = [](const ColumnDescriptor* col) { return *col->Indicator; };
        bool nulls = std::wstring(c.Date) == L"-1";
        if (c.N == kNoValue) {
            EXPECT_EQ(indicator(cols[0]), nulls ? -1 : -2);
            EXPECT_EQ(indicator(cols[1]), nulls ? -1 : -2);
        } else {
            EXPECT_EQ(indicator(cols[0]), 0);
            EXPECT_EQ(*static_cast<const int32_t*>(cols[0]->ValueBuffer), c.N);
            EXPECT_EQ(*static_cast<const int16_t*>(cols[1]->ValueBuffer), c.S);
        }
        const wchar_t* expected[] = {c.Date, c.Time, c.Stamp};
        for (int i = 0; i < 3; ++i) {
            const ColumnDescriptor* col = cols[size_t(2 + i)];
            std::wstring want = expected[i];
            if (want == L"-1" || want == L"-2") {
                EXPECT_EQ(indicator(col), _wtoi(want.c_str())) << i;
                continue;
            }
            ASSERT_EQ(indicator(col), 0) << i;
            DateTimeValue v;
            std::memcpy(&v, col->ValueBuffer, sizeof v);
            wchar_t text[64];
            if (i == 1)  // a time carries no date
                swprintf(text, 64, L"%d %02d:%02d:%02d.%06u", v.Year + v.Month + v.Day, v.Hour, v.Minute,
                         v.Second, v.Microseconds);
            else if (i == 0)
                swprintf(text, 64, L"%04d-%02d-%02d", v.Year + 1900, v.Month + 1, v.Day);
            else
                swprintf(text, 64, L"%04d-%02d-%02d %02d:%02d:%02d.%06u", v.Year + 1900, v.Month + 1, v.Day,
                         v.Hour, v.Minute, v.Second, v.Microseconds);
            EXPECT_EQ(Narrow(text), Narrow(i == 1 ? L"0 " + want : want)) << i;
        }
    }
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
}

TEST_F(OdbcDriver, CommitRollbackAndAutoCommitFromAChangedDbParm) {
    ASSERT_EQ(Request(Connect), 0) << Message();
    Run(L"create table r (a integer)");
    auto count = [&] {
        EXPECT_EQ(Request(Prepare, L"select count(*) from r"), 0) << Message();
        EXPECT_EQ(Request(Execute), 0) << Message();
        EXPECT_EQ(Request(FetchNext), 0) << Message();
        int32_t n = *static_cast<int32_t*>(Columns().at(0)->ValueBuffer);
        Request(Commit);
        return n;
    };
    ASSERT_EQ(Request(Prepare, L"insert into r values (1)"), 0);
    ASSERT_EQ(Request(Execute), 0) << Message();
    ASSERT_EQ(Request(Rollback), 0) << Message();
    EXPECT_EQ(count(), 0);

    SetDbParm(dbparm_ + L",AutoCommit=1");
    ASSERT_EQ(Request(NewDbParm), 0) << Message();
    ASSERT_EQ(Request(Prepare, L"insert into r values (2)"), 0);
    ASSERT_EQ(Request(Execute), 0) << Message();
    ASSERT_EQ(Request(Rollback), 0) << Message();
    EXPECT_EQ(count(), 1);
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
