// What composing trace text costs the host per request, without the file:
// the values of a fetched row of every value type, the lines of a describe
// answer for the same columns, and the lines of a connect request with a
// masked DBParm, and the fetched row again with control characters in its
// text values. The sink only counts what it gets. Prints microseconds per
// request, pieces per request and characters per request.
// Arguments: [requests].
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "interface/HostRecords.h"
#include "qxtra/state/TraceContext.h"
#include "qxtra/format/BindText.h"
#include "qxtra/format/ConnectText.h"
#include "qxtra/format/FetchText.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/output/TraceOutput.h"
#include "runtime/qxshr/QxshrSettings.h"

namespace {

class CountingSink : public CQX_DBTraceOutputSource {
public:
    int32_t Open(const wchar_t*) override { return 1; }
    int32_t Write(const wchar_t* text) override {
        ++Pieces;
        Characters += text ? wcslen(text) : 0;
        return 1;
    }
    int32_t Close() override { return 1; }
    long long Pieces = 0;
    long long Characters = 0;
};

double Micros(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
    return double(to.QuadPart - from.QuadPart) * 1e6 / double(frequency.QuadPart);
}

template <typename Run>
void Measure(const char* name, int requests, CountingSink& sink, Run run) {
    LARGE_INTEGER frequency, from, to;
    QueryPerformanceFrequency(&frequency);
    sink.Pieces = sink.Characters = 0;
    QueryPerformanceCounter(&from);
    for (int i = 0; i < requests; ++i) run();
    QueryPerformanceCounter(&to);
    std::printf("%-28s %8.3f us/request %6.1f pieces %7.1f chars\n", name,
                Micros(from, to, frequency) / requests, double(sink.Pieces) / requests,
                double(sink.Characters) / requests);
}

}  // namespace

int main(int argc, char** argv) {
    int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (requests <= 0) return 2;

    static RequestBlock block{};
    CountingSink sink;
    TraceContext context{};
    context.Block = &block;
    context.Output = &sink;
    context.TitleGroups = QxTitleGroupDetail;
    block.MemoryPool = QxshrPoolCreate();

    const int32_t types[] = {QxLong, QxVChar, QxChar, QxLongString, QxFloat, QxDecimal,
                             QxInt, QxUInt, QxULong, QxDate, QxTime, QxDateTime};
    const size_t count = sizeof types / sizeof types[0];
    std::vector<ColumnDescriptor> columns(count);
    std::vector<HostListNode> nodes(count);
    static unsigned char buffers[12][64];
    int32_t indicator = 0;
    const double price = 12.5;
    DecimalValue amount{};
    HostFloatToDecimal(&amount, &price);
    for (size_t i = 0; i < count; ++i) {
        columns[i].Name = L"COLUMN_NAME";
        columns[i].TypeCode = types[i];
        columns[i].Length = 8;
        columns[i].ValueBuffer = buffers[i];
        columns[i].Indicator = &indicator;
        nodes[i].Element = &columns[i];
        nodes[i].Next = i + 1 < count ? &nodes[i + 1] : nullptr;
    }
    wcscpy(reinterpret_cast<wchar_t*>(buffers[1]), L"Ann Smith");
    wcscpy(reinterpret_cast<wchar_t*>(buffers[2]), L"A1");
    wcscpy(reinterpret_cast<wchar_t*>(buffers[3]), L"a longer note");
    std::memcpy(buffers[4], &price, sizeof price);
    std::memcpy(buffers[5], &amount, sizeof amount);
    HostList list{};
    list.Head = &nodes.front();
    list.Tail = &nodes.back();
    list.Count = int32_t(count);
    block.ResultSet = &list;

    std::printf("%d requests, %zu columns of every value type\n", requests, count);
    Measure("fetched row (23)", requests, sink, [&] { WriteFetchedRow(&context); });
    Measure("described columns (22)", requests, sink, [&] { WriteDescribedColumns(&context); });
    // The same row with a line break and a tab in each text value: those
    // values are written as control pictures, in more pieces.
    wcscpy(reinterpret_cast<wchar_t*>(buffers[1]), L"Ann\r\nSmith");
    wcscpy(reinterpret_cast<wchar_t*>(buffers[2]), L"A\t1");
    wcscpy(reinterpret_cast<wchar_t*>(buffers[3]), L"a longer\r\nnote");
    Measure("fetched row, line breaks", requests, sink, [&] { WriteFetchedRow(&context); });

    wcscpy(block.DbmsText, L"TRACE ODBC");
    block.UserId = L"ann";
    block.DatabaseName = L"sales";
    block.ServerName = L"srv1";
    block.DbParmText = L"ConnectString='DSN=sales;UID=ann;PWD=secret',DisableBind=0";
    Measure("connect lines (3)", requests, sink, [&] { WriteConnectLines(&context); });

    QxshrPoolDestroy(block.MemoryPool);
    return 0;
}
