// Lines of statement and catalog requests: the request's title followed by
// its SQL text or by the table, owner, column, user and clause it is about.
// Every text goes to the sink straight from the block or the host's record,
// without a copy; only the prefix and a blob length are formatted on the stack.
#include "qxtra/format/StatementText.h"

#include "interface/CommandTable.h"
#include "interface/HostRecords.h"
#include "qxtra/format/BindText.h"
#include "qxtra/format/CommandNames.h"
#include "qxtra/format/TraceWrite.h"
#include "qxtra/host/WideText.h"

namespace {

const wchar_t* Title(const TraceContext* context) {
    return CommandTitle(context, context->Block->Command);
}

// "\r\n", the prefix and the title.
void WriteTitleLine(const TraceContext* context, const wchar_t* title) {
    BeginTraceLine(context);
    TraceWrite(context, title);
}

void WriteIfPresent(const TraceContext* context, const wchar_t* label, const wchar_t* text) {
    if (!IsPresent(text)) return;
    TraceWrite(context, label);
    TraceWrite(context, text);
}

void WriteTableAndOwner(const TraceContext* context) {
    const RequestBlock* block = context->Block;
    WriteIfPresent(context, L" TABLE=", static_cast<const wchar_t*>(block->SqlText));
    WriteIfPresent(context, L" OWNER=", block->OwnerName);
}

// Column, table and clause of a blob request; the labels stand even when
// their texts are missing.
void WriteBlobArguments(const TraceContext* context) {
    const RequestBlock* block = context->Block;
    TraceWrite(context, L" COLUMN=");
    TraceWrite(context, block->ItemValue);
    TraceWrite(context, L" TABLE=");
    TraceWrite(context, block->TableName);
    TraceWrite(context, L" CLAUSE=");
    TraceWrite(context, static_cast<const wchar_t*>(block->SqlText));
}

}  // namespace

void WriteStatementLines(TraceContext* context) {
    const wchar_t* title = Title(context);
    if (title[0]) WriteTitleLine(context, title);
    TraceWrite(context, L":");
    BeginTraceLine(context);
    TraceWrite(context, static_cast<const wchar_t*>(context->Block->SqlText));
    if (context->Block->Command == QxCommand::PrepareWithParm && context->ShowBindings)
        WriteInputParameters(context);
}

void WriteTableLines(TraceContext* context) {
    const wchar_t* title = Title(context);
    if (!title[0]) return;
    WriteTitleLine(context, title);
    TraceWrite(context, L":");
    WriteTableAndOwner(context);
}

void WriteColumnLines(TraceContext* context) {
    const wchar_t* title = Title(context);
    if (!title[0]) return;
    WriteTitleLine(context, title);
    TraceWrite(context, L":");
    const ColumnNameRecord* record = static_cast<const ColumnNameRecord*>(context->Block->RequestRecord);
    if (!record) return;
    TraceWrite(context, L" name=");
    TraceWrite(context, record->ColumnName);
}

void WriteUniqueKeyLines(TraceContext* context) {
    const wchar_t* title = Title(context);
    if (!title[0]) return;
    BeginTraceLine(context);
    TraceWrite(context, L" ");
    TraceWrite(context, title);
    TraceWrite(context, L":");
    WriteTableAndOwner(context);
    WriteIfPresent(context, L" USER=", context->Block->UserId);
}

void WriteValidateTableLines(TraceContext* context) {
    const RequestBlock* block = context->Block;
    const wchar_t* title = Title(context);
    const TableCheckRecord* table = static_cast<const TableCheckRecord*>(block->RequestRecord);
    const ColumnNameRecord* column = static_cast<const ColumnNameRecord*>(block->SqlText);
    if (!title[0] || !table || !column) return;
    WriteTitleLine(context, title);
    TraceWrite(context, L":");
    WriteIfPresent(context, L" TABLE=", table->TableName);
    WriteIfPresent(context, L" OWNER=", table->OwnerName);
    WriteIfPresent(context, L" COLUMN=", column->ColumnName);
}

void WriteBlobReadLines(TraceContext* context) {
    const wchar_t* title = Title(context);
    if (!title[0]) return;
    WriteTitleLine(context, title);
    TraceWrite(context, L":");
    WriteBlobArguments(context);
}

// The blob read's lines, followed by the length to be written.
void WriteBlobUpdateLines(TraceContext* context) {
    if (!Title(context)[0]) return;
    WriteBlobReadLines(context);
    const BlobWriteRecord* record = static_cast<const BlobWriteRecord*>(context->Block->RequestRecord);
    if (!record) return;
    wchar_t text[QxPrefixChars];
    FormatBounded(text, QxPrefixChars, L" LENGTH=%ld", static_cast<long>(record->Length));
    TraceWrite(context, text);
}
