// The per-command dispatch around a driver call: which text each command gets
// before the call and after its result line, and the handful of short lines
// that belong to no writer of their own (affected rows, column count,
// unique-key answer, syntax, length, debug message). Relies on the writers of
// qxtra/format, the title lookup, and HostAlloc/HostFree for the two count
// lines, whose buffers come from the host runtime's heap.
#include <windows.h>

#include <cstdint>

#include "interface/CommandTable.h"
#include "interface/HostRecords.h"
#include "qxtra/context/TraceProcedure.h"
#include "qxtra/format/BindText.h"
#include "qxtra/format/CommandNames.h"
#include "qxtra/format/ConnectText.h"
#include "qxtra/format/DataTypes.h"
#include "qxtra/format/FetchText.h"
#include "qxtra/format/StatementText.h"
#include "qxtra/format/TraceWrite.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

constexpr size_t AffectedRowsChars = 55;
constexpr size_t ColumnCountChars = 54;

// "\r\n", the prefix, the title and ":" as one piece; a command without a
// title leaves the request without a line of its own.
void WriteTitleLine(TraceContext* context, bool* lineStarted) {
    const wchar_t* title = CommandTitle(context, context->Block->Command);
    if (!title[0]) {
        *lineStarted = false;
        return;
    }
    wchar_t line[QxPrefixChars + 80] = L"\r\n";
    FormatLinePrefix(context, line + 2);
    AppendBounded(line, sizeof line / sizeof line[0], title);
    AppendBounded(line, sizeof line / sizeof line[0], L":");
    TraceWrite(context, line);
}

void WriteDebugMessage(TraceContext* context) {
    const wchar_t* message = static_cast<const wchar_t*>(context->Block->RequestRecord);
    if (!message) return;
    BeginTraceLine(context);
    TraceWrite(context, message);
}

// The two count lines are formatted in heap buffers of their documented
// sizes; without the buffer the line is left out.
void WriteCountLine(TraceContext* context, size_t chars, const wchar_t* format) {
    wchar_t* line = static_cast<wchar_t*>(HostAlloc(chars * sizeof(wchar_t)));
    if (!line) return;
    FormatBounded(line, chars, format, L"\r\n", static_cast<void*>(context->Block),
                  static_cast<long>(static_cast<int32_t>(context->Block->ResultValue)));
    TraceWrite(context, line);
    HostFree(line);
}

void WriteUniqueKeyAnswer(TraceContext* context) {
    BeginTraceLine(context);
    TraceWrite(context, context->Block->ResultValue ? L"YES, unique key found"
                                                    : L"NO, unique key not found");
}

// SqlText of this command is a record; its syntax text may be missing, and
// then the driver's answer at ResultValue stands in.
void WriteSyntaxLine(TraceContext* context) {
    const RequestBlock* block = context->Block;
    const SyntaxRecord* record = static_cast<const SyntaxRecord*>(block->SqlText);
    if (!record) return;
    const wchar_t* text = record->SyntaxText;
    if (!text) text = reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(block->ResultValue));
    BeginTraceLine(context);
    TraceWrite(context, L" SYNTAX=");
    TraceWrite(context, text);
}

// ResultValue points to the blob's 64-bit length; the text continues the
// line last written.
void WriteBlobLength(TraceContext* context) {
    const int64_t* length =
        reinterpret_cast<const int64_t*>(static_cast<uintptr_t>(context->Block->ResultValue));
    if (!length) return;
    wchar_t text[40];
    FormatBounded(text, sizeof text / sizeof text[0], L" LENGTH=%ld",
                  static_cast<long>(static_cast<int32_t>(*length)));
    TraceWrite(context, text);
}

}  // namespace

void WritePreCallText(TraceContext* context, bool* lineStarted) {
    using namespace QxCommand;
    switch (context->Block->Command) {
    // The statement form itself adds the input parameters of PrepareWithParm.
    case Compile: case Prepare: case ProcPrepare: case Parse: case RuntimeExecute: case PrepareWithParm:
    case PrepareForInputParms:
        WriteStatementLines(context);
        break;
    case BindForInputParms:
        if (context->ShowBindings) WriteInputParameters(context);
        break;
    case TableInfo: case ColumnsInfo: case CompleteTableInfo: WriteTableLines(context); break;
    case ColumnInfo: WriteColumnLines(context); break;
    case Connect: WriteConnectLines(context); break;
    case DialogConnect: WriteDialogConnectLines(context); break;
    case UniqueKey: WriteUniqueKeyLines(context); break;
    case CheckTable: WriteValidateTableLines(context); break;
    case ReadBlob: WriteBlobReadLines(context); break;
    case WriteBlob: WriteBlobUpdateLines(context); break;
    case RpcExecute: WriteProcedureParameters(context); break;
    case DebugMessage: WriteDebugMessage(context); break;
    case NewDbParm: break;  // the DBParm change line is written by the request frame
    default: WriteTitleLine(context, lineStarted); break;
    }
}

void WritePostCallText(TraceContext* context) {
    using namespace QxCommand;
    const RequestBlock* block = context->Block;
    const bool succeeded = block->ReturnCode == 0;
    switch (block->Command) {
    case Describe: case SelBind:
        if (context->ShowBindings && succeeded) WriteDescribedColumns(context);
        break;
    case GetSelectInfo: case BindSelectBuffer:
        if (context->ShowBindings) WriteBindColumns(context);
        break;
    case FetchNext:
        if (context->FetchBuffers && succeeded) WriteFetchedRow(context);
        break;
    case RtFetchNext:
        if (context->FetchBuffers && succeeded) WriteBoundRow(context);
        break;
    case GetAffectedRows: WriteCountLine(context, AffectedRowsChars, L"%s(%p): ^ %ld Rows Affected "); break;
    case GetSelectItems: WriteCountLine(context, ColumnCountChars, L"%s(%p): ^ %ld Columns "); break;
    case UniqueKey: WriteUniqueKeyAnswer(context); break;
    case OuterJoinSyntax: WriteSyntaxLine(context); break;
    case ReadBlob: WriteBlobLength(context); break;
    default: break;
    }
}
