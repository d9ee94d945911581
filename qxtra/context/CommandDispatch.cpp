// The per-command dispatch around a driver call: which text each command gets
// before the call and after its result line, and the handful of short lines
// that belong to no writer of their own (affected rows, column count,
// unique-key answer, syntax, length, debug message). Relies on the writers of
// qxtra/format, the title lookup, and HostAlloc/HostFree for the two count
// lines, whose buffers come from the host runtime's heap.
#include <windows.h>

#include <cstdint>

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
    switch (context->Block->Command) {
    // The statement form itself adds the input parameters of 224.
    case 2: case 21: case 75: case 76: case 88: case 224: case 243:
        WriteStatementLines(context);
        break;
    case 244:
        if (context->ShowBindings) WriteInputParameters(context);
        break;
    case 8: case 9: case 70: WriteTableLines(context); break;
    case 64: WriteColumnLines(context); break;
    case 3: WriteConnectLines(context); break;
    case 67: WriteDialogConnectLines(context); break;
    case 61: WriteUniqueKeyLines(context); break;
    case 111: WriteValidateTableLines(context); break;
    case 120: WriteBlobReadLines(context); break;
    case 121: WriteBlobUpdateLines(context); break;
    case 248: WriteProcedureParameters(context); break;
    case 241: WriteDebugMessage(context); break;
    case 170: break;  // the DBParm change line is written by the request frame
    default: WriteTitleLine(context, lineStarted); break;
    }
}

void WritePostCallText(TraceContext* context) {
    const RequestBlock* block = context->Block;
    const bool succeeded = block->ReturnCode == 0;
    switch (block->Command) {
    case 22: case 25:
        if (context->ShowBindings && succeeded) WriteDescribedColumns(context);
        break;
    case 54: case 55:
        if (context->ShowBindings) WriteBindColumns(context);
        break;
    case 23:
        if (context->FetchBuffers && succeeded) WriteFetchedRow(context);
        break;
    case 56:
        if (context->FetchBuffers && succeeded) WriteBoundRow(context);
        break;
    case 38: WriteCountLine(context, AffectedRowsChars, L"%s(%p): ^ %ld Rows Affected "); break;
    case 53: WriteCountLine(context, ColumnCountChars, L"%s(%p): ^ %ld Columns "); break;
    case 61: WriteUniqueKeyAnswer(context); break;
    case 84: WriteSyntaxLine(context); break;
    case 120: WriteBlobLength(context); break;
    default: break;
    }
}
