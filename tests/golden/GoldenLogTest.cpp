// A whole traced connection, from connect to shutdown, through QXTRA.dll and
// the mock driver, compared byte for byte with the expected log in
// connection.golden.txt. The expected text is kept as readable UTF-8 with
// "\n" line ends; only the block address and the banner's date line are
// masked, so every other character the module writes is checked. On a
// mismatch the masked actual log is left beside the expected one.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interface/HostRecords.h"
#include "qxtra/host/HostApi.h"
#include "tests/support/TraceHarness.h"

namespace {

const wchar_t AddressMark[] = L"{BLOCK}";
const wchar_t DateLineMark[] = L"/*{DATE AND TIME}*/";

std::string ReadUtf8(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::wstring FromUtf8(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

std::string ToUtf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The expected log as the module writes it: "\n" becomes "\r\n", and the
// file's own final line end is not part of the log.
std::wstring ExpectedLog(const char* path) {
    std::wstring text = FromUtf8(ReadUtf8(path));
    if (!text.empty() && text.back() == L'\n') text.pop_back();
    ReplaceAll(text, L"\n", L"\r\n");
    return text;
}

// The address digits and each banner date line replaced by their marks. A
// date line keeps its check: 55 characters, closed under the rule lines.
std::wstring Masked(std::wstring log, const std::wstring& address) {
    ReplaceAll(log, address, AddressMark);
    const std::wstring opening = L"\r\n/*" + std::wstring(17, L' ');
    for (size_t at = log.find(opening); at != std::wstring::npos; at = log.find(opening, at + 1)) {
        size_t start = at + 2;
        size_t end = log.find(L"\r\n", start);
        if (end == std::wstring::npos || end - start != 55 || log.compare(end - 2, 2, L"*/") != 0)
            continue;
        log.replace(start, end - start, DateLineMark);
    }
    return log;
}

std::wstring AddressDigits(const RequestBlock* block) {
    wchar_t digits[20];
    swprintf(digits, 20, L"%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
    return digits;
}

// What the host and the mock driver hand over in the block, kept alive for
// the whole connection.
struct Connection {
    Connection() {
        columns = {
            Column(L"ID", QxLong, 4), Column(L"NAME", QxVChar, 40), Column(L"CODE", QxChar, 3),
            Column(L"NOTE", QxLongString, 2000), Column(L"PRICE", QxFloat, 8),
            Column(L"AMOUNT", QxDecimal, 16), Column(L"QTY", QxInt, 2), Column(L"FLAGS", QxUInt, 2),
            Column(L"BIG", QxULong, 4), Column(L"SERIAL", QxLong22, 4), Column(L"BORN", QxDate, 12),
            Column(L"START", QxTime, 12), Column(L"STAMP", QxDateTime, 12),
            Column(L"PIC", QxBlob, 0), Column(L"COST", QxMoney, 8), Column(L"RATE", QxFloat4, 4),
            Column(L"TINY", QxTinyInt, 1), Column(L"OK", QxBit, 1),
        };
        columns[0].ObjectId = 7;
        columns[0].DsnType = L"INTEGER";
        columns[0].DbType = 4;
        columns[0].CtNumber = 4;
        columns[0].Precision = 10;
        columns[5].Precision = 12;
        columns[5].Scale = 2;
        for (size_t i = 0; i < columns.size(); ++i) {
            columns[i].ValueBuffer = buffers[i];
            columns[i].Indicator = &indicators[i];
        }
        columns[2].Indicator = nullptr;  // shown as present
        nodes.resize(columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            nodes[i].Element = &columns[i];
            nodes[i].Next = i + 1 < columns.size() ? &nodes[i + 1] : nullptr;
        }
        resultSet.Head = &nodes.front();
        resultSet.Tail = &nodes.back();
        resultSet.Count = int32_t(columns.size());

        parameters[0].TypeCode = QxLong;
        parameters[0].ByReference = 1;
        parameters[1].TypeCode = QxChar;
        parameters[1].IsArray = 1;
        parameterNodes[0].Element = &parameters[0];
        parameterNodes[0].Next = &parameterNodes[1];
        parameterNodes[1].Element = &parameters[1];
        procedure.Head = &parameterNodes[0];
        procedure.Tail = &parameterNodes[1];
        procedure.Count = 2;

        bound[0].TypeCode = QxLong;
        bound[0].Length = 4;
        bound[0].ValueBuffer = buffers[0];
        bound[0].Indicator = &indicators[0];
        bound[1].TypeCode = QxFloat;
        bound[1].Length = 8;
        bound[1].ValueBuffer = buffers[4];
        bound[2].TypeCode = QxVChar;
        bound[2].Length = 40;
        bound[2].ValueBuffer = buffers[1];
        bound[2].Indicator = &indicators[1];
    }

    static ColumnDescriptor Column(const wchar_t* name, int32_t type, int32_t length) {
        ColumnDescriptor c{};
        c.Name = name;
        c.TypeCode = type;
        c.Length = length;
        return c;
    }

    template <typename T>
    void Put(size_t column, const T& value) {
        static_assert(sizeof(T) <= sizeof buffers[0], "buffer");
        std::memcpy(buffers[column], &value, sizeof value);
    }
    void PutText(size_t column, const wchar_t* text) { wcscpy(reinterpret_cast<wchar_t*>(buffers[column]), text); }

    // The first row: every column holds a value.
    void FirstRow() {
        for (int32_t& indicator : indicators) indicator = 0;
        Put(0, int32_t(42));
        PutText(1, L"Ann Smith");
        PutText(2, L"A1");
        PutText(3, L"long note");
        Put(4, 12.5);
        const double amount = 1234.56;
        DecimalValue decimal{};
        HostFloatToDecimal(&decimal, &amount);
        Put(5, decimal);
        Put(6, int16_t(-7));
        Put(7, uint16_t(65535));
        Put(8, uint32_t(0xFFFFFFFFu));
        Put(9, int32_t(-100000));
        Put(10, DateTimeValue{0, 85, 6, 4, 0, 0, 0});
        Put(11, DateTimeValue{0, 0, 0, 0, 8, 30, 0});
        Put(12, DateTimeValue{5, 124, 11, 31, 23, 59, 58});
        indicators[1] = 9;  // a length: the value is there
    }
    // The second row: NULLs, a failed conversion, and values after them.
    void SecondRow() {
        FirstRow();
        Put(0, int32_t(43));
        indicators[1] = -1;
        indicators[4] = -2;
        indicators[12] = -1;
        Put(6, int16_t(int16_t(0x8000)));
    }

    std::vector<ColumnDescriptor> columns;
    std::vector<HostListNode> nodes;
    HostList resultSet{};
    alignas(8) unsigned char buffers[18][64] = {};
    int32_t indicators[18] = {};
    ProcedureParameter parameters[2] = {};
    HostListNode parameterNodes[2] = {};
    HostList procedure{};
    BoundColumn bound[3] = {};
    ColumnNameRecord blobColumn{L"PIC"};
    BlobWriteRecord blobWrite{100};
    int64_t blobLength = 2048;
};

TEST(GoldenLogTest, WholeConnection) {
    TraceHarness h;
    h.SetOption(L"ShowBindings", 1);
    h.SetOption(L"FetchBuffers", 1);
    h.SetOption(L"ShowDBINames", 1);
    h.SetOption(L"Timing", 1);
    h.SetOption(L"SumTiming", 1);
    // Every counter reading 125 counts after the one before, at 1 MHz: each
    // driver call takes 0.125 MS, whichever readings pair up.
    std::vector<int64_t> readings;
    for (int64_t i = 0; i < 400; ++i) readings.push_back(100000 + 125 * i);
    h.UseCounter(1000000, readings);

    Connection c;
    RequestBlock& b = h.Block();
    // The driver's answers; the flags change them as the connection goes on.
    bool fetchEnd = false, failing = false;
    h.OnDriver([&](RequestBlock& block) {
        if (failing) {
            block.ReturnCode = -1;
            block.DbErrorCode = 942;
            lstrcpyW(block.MessageText, L"table or view does not exist");
            return;
        }
        switch (block.Command) {
        case 22: block.ResultSet = &c.resultSet; break;
        case 23: if (fetchEnd) block.ReturnCode = 1; break;
        case 38: case 53: block.ResultValue = 3; break;
        case 120: block.ResultValue = reinterpret_cast<intptr_t>(&c.blobLength); break;
        default: break;
        }
    });

    b.UserId = L"ann";
    b.DatabaseName = L"sales";
    b.LogId = L"ann";
    b.LockValue = L"RC";
    b.ServerName = L"srv1";
    b.DbParmText = L"ConnectString='DSN=sales;UID=ann;PWD=s3cret',DisableBind=0";
    const int64_t heapBefore = QxshrHeapBlocks();
    const int64_t poolBefore = QxshrPoolBlocks();
    h.Request(3);

    b.SqlText = L"SELECT * FROM EMP WHERE ID > 0";
    h.Request(21);
    h.Request(22);

    c.FirstRow();
    h.Request(23);
    c.SecondRow();
    h.Request(23);
    fetchEnd = true;
    h.Request(23);

    b.SqlText = L"UPDATE EMP SET NAME = 'x' WHERE ID = 42";
    h.Request(88);
    h.Request(38);

    b.ItemValue = L"sp_price";
    b.RequestRecord = &c.procedure;
    h.Request(248);
    b.RequestRecord = nullptr;

    b.ItemValue = L"PIC";
    b.TableName = L"EMP";
    b.SqlText = L"WHERE ID=42";
    h.Request(120);
    b.RequestRecord = &c.blobWrite;
    h.Request(121);
    b.RequestRecord = nullptr;

    // A failed statement, then output switched off, the DBI names turned off
    // meanwhile, and output switched on again.
    b.SqlText = L"SELECT * FROM NOWHERE";
    failing = true;
    h.Request(21);
    failing = false;
    b.DbParmText = L"QXTrace=0";
    h.Request(170);
    h.Request(1);  // untraced
    h.SetOption(L"ShowDBINames", 0);
    b.DbParmText = L"QXTrace=1,PWD=again";
    h.Request(170);

    // The bound-buffer path of the runtime fetch.
    b.SqlText = L"SELECT ID, PRICE, NAME FROM EMP";
    h.Request(76);
    h.Request(53);
    b.BindArray = c.bound;
    b.BindCount = 3;
    h.Request(55);
    c.FirstRow();
    h.Request(56);
    h.Request(1);
    h.Request(4);
    h.Request(219);
    ASSERT_EQ(nullptr, h.Context());
    // Nothing of the connection stays allocated after its shutdown.
    EXPECT_EQ(heapBefore, QxshrHeapBlocks());
    EXPECT_EQ(poolBefore, QxshrPoolBlocks());

    const std::wstring actual = Masked(h.Log(), AddressDigits(&b));
    const std::wstring expected = ExpectedLog("golden\\connection.golden.txt");
    if (actual != expected) {
        std::wstring readable = actual;
        ReplaceAll(readable, L"\r\n", L"\n");
        std::ofstream("golden\\connection.actual.txt", std::ios::binary) << ToUtf8(readable) << "\n";
    }
    ASSERT_FALSE(expected.empty()) << "golden\\connection.golden.txt is missing";
    EXPECT_EQ(ToUtf8(expected), ToUtf8(actual));
    // The raw file begins with the byte-order mark and an empty first line.
    EXPECT_EQ(0, h.RawLog().compare(0, 3, L"\xFEFF\r\n"));
}

}  // namespace
