// Opening a new trace context: the options dialog, the output sink, the
// "QXTrace" switch, the banner or the parent connection's on/off state, and
// the binding of the real driver that the DBMS text names after its first
// blank. Relies on QXSHR for dialogs, DBParm access and driver naming, and on
// the platform's library loading.
#include <cwchar>
#include "qxtra/config/Dialogs.h"
#include "qxtra/config/resource.h"
#include "interface/CommandTable.h"
#include "interface/HostRecords.h"
#include "qxtra/context/TraceProcedure.h"
#include "qxtra/format/Banner.h"
#include "qxtra/format/TraceWrite.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
#include "qxtra/output/TraceOutput.h"

namespace {
constexpr size_t ModuleNameChars = 300;         // what HostDriverModuleName may write
constexpr size_t MessageFormatChars = 150;      // string 104
constexpr size_t MessageTextChars = sizeof(RequestBlock::MessageText) / sizeof(wchar_t);

// Requests that open secondary or temporary connections, or run a statement
// at once, never stop for the options dialog.
bool IsDialogFreeCommand(uint32_t command) {
    switch (command) {
    case QxCommand::CursorLogin: case QxCommand::CursorConnect: case QxCommand::CursorConnection:
    case QxCommand::StartTemporaryConnect: case QxCommand::Unnamed277: case QxCommand::Unnamed278:
    case QxCommand::DynExecute:
        return true;
    default: return false;
    }
}

// The DBMS text that names the driver: the block's own, or for a dialog
// connection the one its record carries when that is present. The name is
// upper-cased in place in whichever text it came from, so the host's record
// and the DIALOG CONNECT line show it as it was bound; a host must hand over
// writable text here, as it does for the block's own.
wchar_t* DriverNameSource(RequestBlock* block) {
    if (block->Command == QxCommand::DialogConnect && block->RequestRecord) {
        auto* record = static_cast<DialogConnectRecord*>(block->RequestRecord);
        if (IsPresent(record->DbmsText)) return record->DbmsText;
    }
    return block->DbmsText;
}

// Answers the request in the block itself: return code 999 and message 104
// with the name found so far. The result is the opening's result, 0.
int32_t FailBinding(TraceContext* context, const wchar_t* name) {
    RequestBlock* block = context->Block;
    context->DriverModule = nullptr;
    wchar_t format[MessageFormatChars] = L"";
    LoadStringW(context->ModuleInstance, IDS_DBMS_NOT_SUPPORTED, format, int(MessageFormatChars));
    block->ReturnCode = 999;
    block->DbErrorCode = -1;
    TraceWrite(context, L"\r\n");
    FormatBounded(block->MessageText, MessageTextChars, format, name);
    TraceWrite(context, block->MessageText);
    return 0;
}

// Binds the driver library and its request entry; 0 (with the block error)
// when that is not possible.
int32_t BindDriver(TraceContext* context, int32_t result) {
    RequestBlock* block = context->Block;
    wchar_t* text = DriverNameSource(block);
    wchar_t* blank = wcschr(text, L' ');
    if (!blank) return FailBinding(context, L"");
    wchar_t* name = blank + 1;
    while (*name == L' ') ++name;
    if (!*name) return FailBinding(context, L"");
    CharUpperW(name);
    // A trace interface must never bind itself or another trace layer.
    if (wcsstr(name, L"TRA") || wcsstr(name, L"TRS")) return FailBinding(context, name);

    wchar_t moduleName[ModuleNameChars] = L"";
    HostDriverModuleName(block->MemoryPool, block->ProductFlags, moduleName, name, 0);
    // No file name means no library; an empty name would otherwise make the
    // platform pick some module of its own.
    if (!moduleName[0]) return FailBinding(context, name);

    bool loadedHere = false;
    HMODULE module = GetModuleHandleW(moduleName);
    if (!module) {
        module = LoadLibraryW(moduleName);
        loadedHere = module != nullptr;
    }
    context->DriverModule = module;
    if (reinterpret_cast<uintptr_t>(module) < 32) return FailBinding(context, name);

    context->DriverEntry = HostDriverEntry(moduleName, module);
    if (!context->DriverEntry) {
        // Only a load of our own is undone; a library the process already
        // held stays as it was.
        if (loadedHere) FreeLibrary(module);
        return FailBinding(context, name);
    }
    return result;
}
}  // namespace

int32_t OpenTraceContext(TraceContext* context) {
    RequestBlock* block = context->Block;
    int32_t result = 1;

    if (context->ShowDialog && !IsDialogFreeCommand(block->Command) && HostDialogSuppressed(block->Command) == 0)
        result = int32_t(HostDialogBox(context->ModuleInstance, IDD_OPTIONS, nullptr, LaunchTraceProc,
                                       reinterpret_cast<LPARAM>(context)));

    ReadTraceSwitch(context);

    // A sink that cannot be had leaves Output null: every write is skipped.
    context->Output = new CQX_DBTraceOutputFile(context->ModuleInstance);
    if (context->Output) {
        // Text continued after another writer's line goes on a fresh line
        // of this block's own.
        wchar_t lineStart[QxLineStartChars] = L"\r\n";
        FormatLinePrefix(context, lineStart + 2);
        context->Output->SetLineStart(lineStart);
        context->Output->SetRolling(context->MaxLogSizeKB, context->LogFilesKept);
    }
    if (context->Output && context->OutputEnabled) context->Output->Open(context->LogFileName);

    if (block->ParentBlock) {
        // A secondary connection follows its parent's on/off state; a parent
        // without a context has none to give, so the block keeps its own.
        if (TraceContext* parent = block->ParentBlock->TraceContextSlot)
            context->OutputEnabled = parent->OutputEnabled;
    } else if (context->OutputEnabled) {
        WriteBanner(context);
    }

    return BindDriver(context, result);
}

void ReadTraceSwitch(TraceContext* context) {
    RequestBlock* block = context->Block;
    void* list = nullptr;
    DBParmOpen(block, &list);
    if (!list) return;
    const wchar_t* value = nullptr;
    DBParmGet(block, list, L"QXTrace", &value);
    if (value) context->OutputEnabled = uint32_t(DBParmToInt(value));
    DBParmClose(block, list);
}
