// The values of a fetched row, through both row writers: the value rules of
// every data type, the two indicators, and the rows the host describes badly.
#include <limits>
#include <string>

#include "qxtra/format/FetchText.h"
#include "tests/format/WriterFixture.h"
#include "tests/support/IatHook.h"

namespace {

void* NoHeap(size_t) { return nullptr; }

// One value of a row: its type, its buffer and its indicator pointer.
struct Value {
    int32_t Type;
    const void* Buffer;
    int32_t* Indicator;
    std::wstring Text;  // what follows "COLUMN=" or "name="
};

class FetchTextTest : public WriterTest {
protected:
    // The same row through the bound-column array (56) and the described
    // columns without names (23); both must give "\tCOLUMN=" and the texts.
    void ExpectRow(const std::vector<Value>& values) {
        std::vector<BoundColumn> bound(values.size());
        std::vector<ColumnDescriptor> described(values.size());
        std::vector<void*> elements;
        std::wstring expected = Line(L"");
        for (size_t i = 0; i < values.size(); ++i) {
            bound[i].TypeCode = described[i].TypeCode = values[i].Type;
            bound[i].ValueBuffer = described[i].ValueBuffer = const_cast<void*>(values[i].Buffer);
            bound[i].Indicator = described[i].Indicator = values[i].Indicator;
            elements.push_back(&described[i]);
            expected += L"\tCOLUMN=" + values[i].Text;
        }
        TestList list(elements);
        Block().BindArray = bound.data();
        Block().BindCount = static_cast<int32_t>(bound.size());
        Block().ResultSet = list.List();
        ClearLog();
        WriteBoundRow(Context());
        EXPECT_LOG(expected, Log()) << "bound row";
        ClearLog();
        WriteFetchedRow(Context());
        EXPECT_LOG(expected, Log()) << "fetched row";
    }
};

TEST_F(FetchTextTest, ValuesByType) {
    int32_t present = 0, length = 17, null = -1, bad = -2;
    const int32_t long42 = 42, allBits = -1;
    const uint32_t ulongAll = 0xFFFFFFFFu;
    const uint16_t uint65535 = 65535, int32768 = 32768;
    const int16_t int7 = 7;
    DateTimeValue newYearsEve{5, 124, 11, 31, 23, 59, 58};
    DateTimeValue longFraction{1234567, 100, 0, 1, 0, 0, 0};
    const double price = 12.5;
    DecimalValue amount{};
    const double amountSource = -0.25;
    HostFloatToDecimal(&amount, &amountSource);
    const unsigned char blob[16] = {1, 2, 3};

    ExpectRow({
        {5, &long42, &present, L"42"},
        {2, L"abc", &length, L"abc"},
        {2, L"abc", &null, L"NULL"},
        {1, L"fixed", nullptr, L"fixed"},
        {14, L"long text", &present, L"long text"},
        {20, &ulongAll, &present, L"-1"},
        {22, &allBits, &present, L"-1"},
        {19, &uint65535, &present, L"-1"},
        {6, &int32768, &present, L"-32768"},
        {6, &int7, &present, L"7"},
        {9, &newYearsEve, &present, L"12-31-2024 23:59:58:000005"},
        {7, &longFraction, &present, L"01-01-2000 00:00:00:1234567"},
        {8, &newYearsEve, &present, L"12-31-2024 23:59:58:000005"},
        {3, &price, &present, HostFloatText(12.5)},
        {4, &amount, &present, HostFloatText(-0.25)},
        {15, blob, &present, L""},
        {17, blob, &present, L""},
        {21, blob, &present, L""},
        {11, blob, &present, L""},
        {16, blob, &present, L""},
        {99, blob, &present, L""},
        {5, &long42, &bad, L"BAD CONVERSION"},
        {9, &newYearsEve, &bad, L"BAD CONVERSION"},
    });
    EXPECT_FALSE(HostFloatText(12.5).empty());
}

// A FLOAT that a decimal shows keeps the host's decimal text, down to the
// decimal's smallest step; one that no decimal holds, or that the decimal
// would show as 0 although it is not 0, is written in the shortest exponent
// form that reads back as the same double.
TEST_F(FetchTextTest, FloatsBeyondADecimalAreWrittenInExponentForm) {
    int32_t present = 0;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double Value;
        std::wstring Text;
    } cases[] = {
        {0.1, HostFloatText(0.1)},
        {0.0, HostFloatText(0.0)},
        {-0.0, HostFloatText(-0.0)},
        {1e-28, L"0.0000000000000000000000000001"},
        {-7.92e28, HostFloatText(-7.92e28)},
        {1e308, L"1e+308"},
        {-3.4e38, L"-3.4e+38"},
        {7.93e28, L"7.93e+28"},
        {inf, L"inf"},
        {-inf, L"-inf"},
        {nan, L"nan"},
        {-nan, L"nan"},
        {4.9e-29, L"4.9e-29"},
        {1e-29, L"1e-29"},
        {-1.5e-300, L"-1.5e-300"},
        {std::numeric_limits<double>::denorm_min(), L"5e-324"},
    };
    std::vector<Value> row;
    for (const auto& c : cases) {
        EXPECT_FALSE(c.Text.empty()) << c.Value;
        row.push_back({3, &c.Value, &present, c.Text});
    }
    // The decimal's own texts of the values it holds are numbers, not
    // exponents: the largest magnitude it holds is still in its hands.
    EXPECT_EQ(std::wstring::npos, HostFloatText(-7.92e28).find(L'e'));
    ExpectRow(row);
}

// A column without an indicator pointer is present, also right after a NULL.
TEST_F(FetchTextTest, ColumnWithoutIndicatorIsPresent) {
    int32_t null = -1, bad = -2;
    const int32_t long42 = 42;
    ExpectRow({{5, &long42, &null, L"NULL"}, {5, &long42, nullptr, L"42"},
               {5, &long42, &bad, L"BAD CONVERSION"}, {2, L"x", nullptr, L"x"}});
}

// A buffer the driver left unset shows no value instead of failing.
TEST_F(FetchTextTest, MissingBufferShowsNoValue) {
    int32_t present = 0, null = -1;
    ExpectRow({{5, nullptr, &present, L""}, {9, nullptr, &present, L""},
               {3, nullptr, &present, L""}, {2, nullptr, &present, L""}, {5, nullptr, &null, L"NULL"}});
}

TEST_F(FetchTextTest, RowsWithoutColumns) {
    BoundColumn column{};
    Block().BindArray = &column;
    for (int32_t count : {0, -1}) {
        ClearLog();
        Block().BindCount = count;
        WriteBoundRow(Context());
        EXPECT_LOG(Line(L""), Log());
    }
    ClearLog();
    Block().BindCount = 4;
    Block().BindArray = nullptr;
    WriteBoundRow(Context());
    EXPECT_LOG(Line(L""), Log());

    ClearLog();
    WriteFetchedRow(Context());  // no ResultSet
    EXPECT_LOG(Line(L""), Log());
}

TEST_F(FetchTextTest, FetchedRowNamesItsColumns) {
    int32_t present = 0;
    const int32_t long42 = 42;
    ColumnDescriptor named{}, empty{}, unnamed{}, controls{};
    named.Name = L"ID";
    named.TypeCode = 5;
    named.ValueBuffer = const_cast<int32_t*>(&long42);
    named.Indicator = &present;
    empty.Name = L"";
    empty.TypeCode = 2;
    empty.ValueBuffer = const_cast<wchar_t*>(L"abc");
    unnamed.TypeCode = 2;
    unnamed.ValueBuffer = const_cast<wchar_t*>(L"def");
    // A name is data like its value: a tab or line break in it begins no
    // column or line of the row.
    controls.Name = L"a\tb\r\nc";
    controls.TypeCode = 2;
    controls.ValueBuffer = const_cast<wchar_t*>(L"v");
    TestList list({&named, &empty, &unnamed, &controls});
    list.List()->Count = 0;  // the row writer does not look at the count
    Block().ResultSet = list.List();
    WriteFetchedRow(Context());
    EXPECT_LOG(Line(L"\tID=42\t=abc\tCOLUMN=def\ta\u2409b\u240D\u240Ac=v"), Log());
    EXPECT_EQ(nullptr, list.List()->Cursor);
}

// A value with control characters is shown whole, its line break as a
// picture, however long it is: from the host heap, or in pieces when the
// heap has no room for its copy.
TEST_F(FetchTextTest, LongValueWithControlsIsShownWholeWithOrWithoutHeap) {
    int32_t present = 0;
    const std::wstring value = std::wstring(3000, L'a') + L"\r\n" + std::wstring(3000, L'b');
    const std::wstring shown = std::wstring(3000, L'a') + L"\u240D\u240A" + std::wstring(3000, L'b');
    ExpectRow({{QxLongString, value.c_str(), &present, shown}});
    IatHook heap(GetModuleHandleW(nullptr), "QXSHR.dll", "HostAlloc", reinterpret_cast<void*>(&NoHeap), 961);
    ASSERT_TRUE(heap.Installed());
    ExpectRow({{QxLongString, value.c_str(), &present, shown}});
}

}  // namespace
