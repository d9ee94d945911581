// Data that holds control characters, through QXTRA.dll and the mock driver:
// an input-parameter value, a fetched value of each fetch form and a
// driver's message that each hold every control character, one that holds
// a whole forged request, and a long one. The log bytes are compared exactly: every
// control character is written as its control picture, so no data begins a
// line or a column, while the statement text keeps its own line break.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "interface/CommandTable.h"
#include "interface/HostRecords.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/support/TraceHarness.h"

namespace {

// U+0001..U+001F and U+007F, between two letters.
std::wstring EveryControl() {
    std::wstring text = L"a";
    for (wchar_t c = 1; c < 0x20; ++c) text += c;
    text += wchar_t(0x7F);
    return text + L"b";
}
// The same as the log must show it, written out picture by picture.
const wchar_t EveryControlShown[] = L"a␁␂␃␄␅␆␇␈␉␊␋␌␍␎␏␐␑␒␓␔␕␖␗␘␙␚␛␜␝␞␟␡b";

const wchar_t Forged[] = L"x\r\n(00000000DEADBEEF): PREPARE:\r\n(00000000DEADBEEF): delete from payroll";
const wchar_t ForgedShown[] = L"x␍␊(00000000DEADBEEF): PREPARE:␍␊(00000000DEADBEEF): delete from payroll";

TEST(DataControlTest, ControlCharactersInDataAreWrittenAsPictures) {
    TraceHarness h;
    h.SetOption(L"ShowBindings", 1);
    h.SetOption(L"FetchBuffers", 1);
    h.SetOption(L"ShowDBINames", 0);
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);

    const std::wstring controls = EveryControl();
    // The input parameter of a prepare with bind variables.
    InputParameter parameter{};
    parameter.Value = controls.c_str();
    parameter.Length = int32_t(controls.size());
    parameter.TypeCode = QxVChar;
    wcscpy(parameter.Id, L"P1");
    HostListNode parameterNode{};
    parameterNode.Element = &parameter;
    HostList parameters{};
    parameters.Head = parameters.Tail = &parameterNode;
    parameters.Count = 1;

    // A fetched row of three columns: every control, a forged request, and
    // a value longer than any buffer on the stack with a line break in it.
    const std::wstring longValue = std::wstring(5000, L'y') + L"\n" + std::wstring(5000, L'z');
    std::wstring values[3] = {controls, Forged, longValue};
    int32_t indicator = 0;
    ColumnDescriptor columns[3] = {};
    HostListNode nodes[3] = {};
    const wchar_t* names[3] = {L"V", L"W", L"L"};
    for (int i = 0; i < 3; ++i) {
        columns[i].Name = names[i];
        columns[i].TypeCode = QxVChar;
        columns[i].Length = int32_t(values[i].size());
        columns[i].ValueBuffer = &values[i][0];
        columns[i].Indicator = &indicator;
        nodes[i].Element = &columns[i];
        if (i) nodes[i - 1].Next = &nodes[i];
    }
    HostList resultSet{};
    resultSet.Head = &nodes[0];
    resultSet.Tail = &nodes[2];
    resultSet.Count = 3;
    BoundColumn bound[1] = {};
    bound[0].ValueBuffer = &values[0][0];
    bound[0].Indicator = &indicator;
    bound[0].Length = int32_t(controls.size());
    bound[0].TypeCode = QxVChar;

    bool failing = false;
    h.OnDriver([&](RequestBlock& block) {
        if (failing) {
            block.ReturnCode = -1;
            block.DbErrorCode = 7;
            wcscpy(block.MessageText, (controls + Forged).c_str());
            return;
        }
        if (block.Command == QxCommand::FetchNext) block.ResultSet = &resultSet;
    });

    RequestBlock& b = h.Block();
    const int64_t heapBefore = QxshrHeapBlocks();
    h.Request(QxCommand::Connect);
    b.SqlText = L"INSERT INTO T\r\nVALUES (?)";
    b.RequestRecord = &parameters;
    h.Request(QxCommand::PrepareWithParm);
    b.RequestRecord = nullptr;
    h.Request(QxCommand::FetchNext);
    b.BindArray = bound;
    b.BindCount = 1;
    h.Request(QxCommand::RtFetchNext);
    failing = true;
    b.SqlText = L"SELECT 1";
    h.Request(QxCommand::Prepare);
    failing = false;
    h.Request(QxCommand::ShutdownInterface);

    const std::wstring p = L"\r\n" + h.Prefix();
    const std::wstring expected =
        p + L"CONNECT TO TRACE MOCK:" +
        p + L"PREPARE WITH BIND VARIABLES:" + p + L"INSERT INTO T\r\nVALUES (?)" +
        p + L"VCHAR Length=34 ID=P1 *" + EveryControlShown + L"*" +
        p + L"FETCH NEXT:" + p + L"\tV=" + EveryControlShown + L"\tW=" + ForgedShown + L"\tL=" +
        std::wstring(5000, L'y') + L"␊" + std::wstring(5000, L'z') +
        p + L"FETCH NEXT:" + p + L"\tCOLUMN=" + EveryControlShown +
        p + L"PREPARE:" + p + L"SELECT 1" +
        p + L"*** ERROR -1 ***(rc 7) : " + EveryControlShown + ForgedShown +
        p + L"SHUTDOWN DATABASE INTERFACE:";
    const std::wstring log = h.Log();
    const size_t first = log.find(p);
    ASSERT_NE(std::wstring::npos, first);
    EXPECT_EQ(expected, log.substr(first));
    EXPECT_EQ(heapBefore, QxshrHeapBlocks());   // the long value's copy went back
}

}  // namespace
