// The lines that show what a connection is made with (connect and dialog
// connect requests) and the DBPARM line they share. Passwords never reach
// these lines: only the named fields are shown, and the DBParm text only in
// the masked working copy that MaskedDbParm takes from the connection's pool.
#include "qxtra/format/ConnectText.h"

#include "interface/CommandTable.h"
#include "interface/HostRecords.h"
#include "qxtra/format/DbParmMask.h"
#include "qxtra/format/TraceWrite.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

struct LabelledField {
    const wchar_t* Label;
    const wchar_t* Text;
};

// One line per present field; absent and empty texts get no line.
template <size_t N>
void WriteFieldLines(const TraceContext* context, const LabelledField (&fields)[N]) {
    for (const LabelledField& field : fields) {
        if (!IsPresent(field.Text)) continue;
        BeginTraceLine(context);
        TraceWrite(context, field.Label);
        TraceWrite(context, field.Text);
    }
}

}  // namespace

void WriteConnectLines(TraceContext* context) {
    const RequestBlock* block = context->Block;
    BeginTraceLine(context);
    if (block->ParentBlock) {
        // A parent that asked for a special cursor has this child as a cursor of its own.
        TraceWrite(context, block->ParentBlock->Command == QxCommand::SpecialCursor
                                ? L"DUMMY CURSOR CONNECTION "
                                : L"DUMMY CONNECTION ");
    } else {
        TraceWrite(context, L"CONNECT TO ");
        TraceWrite(context, block->DbmsText);
    }
    TraceWrite(context, L":");
    const LabelledField fields[] = {
        {L"USERID=", block->UserId},     {L"DATABASE=", block->DatabaseName},
        {L"LOGID=", block->LogId},       {L"LOCK=", block->LockValue},
        {L"SERVER=", block->ServerName},
    };
    WriteFieldLines(context, fields);
    if (IsPresent(block->DbParmText)) WriteDbParmLine(context);
}

void WriteDialogConnectLines(TraceContext* context) {
    const DialogConnectRecord* record =
        static_cast<const DialogConnectRecord*>(context->Block->RequestRecord);
    if (!record) return;
    BeginTraceLine(context);
    TraceWrite(context, L"DIALOG CONNECT");
    if (IsPresent(record->DbmsText)) {
        TraceWrite(context, L" TO ");
        TraceWrite(context, record->DbmsText);
    }
    TraceWrite(context, L":");
    const LabelledField fields[] = {
        {L"USERID=", record->UserId},         {L"LOGID=", record->LogId},
        {L"SERVER=", record->ServerName},     {L"DATA=", record->DatabaseName},
        {L"LOCK=", record->LockValue},
    };
    WriteFieldLines(context, fields);
    // The record's DBParm only decides whether the line is written; the text
    // shown is always the block's own, masked.
    if (IsPresent(record->DbParmText)) WriteDbParmLine(context);
}

void WriteDbParmLine(TraceContext* context) {
    BeginTraceLine(context);
    TraceWrite(context, L"DBPARM=");
    // Without a masked copy the line shows no DBParm text at all: the
    // unmasked text is never a fallback.
    wchar_t* masked = MaskedDbParm(context);
    if (!masked) return;
    TraceWrite(context, masked);
    PoolFree(context->Block->MemoryPool, masked);
}
