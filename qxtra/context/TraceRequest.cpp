// The frame around every forwarded request: pre-call text, DBI name, the timed
// driver call, timing text, result line, post-call text, and the switching of
// trace output through the DBParm keyword "QXTrace". Relies on the per-command
// dispatch, the DBI name lookup, the DBParm masking, the banner, the options
// reader and the output sink; times with the platform's counter or ticks.
#include "interface/CommandTable.h"
#include "qxtra/config/TraceOptions.h"
#include "qxtra/context/TraceProcedure.h"
#include "qxtra/format/Banner.h"
#include "qxtra/format/CommandNames.h"
#include "qxtra/format/DbParmMask.h"
#include "qxtra/format/TraceWrite.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/UtcTime.h"
#include "qxtra/host/WideText.h"
#include "qxtra/output/TraceOutput.h"

namespace {
// Lines are composed here; every copy and format stops at LineChars - 1.
constexpr size_t LineChars = 2000;

// Puts "\r\n" and the block's prefix at the start of line.
void StartLine(const TraceContext* context, wchar_t* line) {
    wchar_t prefix[QxPrefixChars];
    FormatLinePrefix(context, prefix);
    CopyBounded(line, LineChars, L"\r\n");
    AppendBounded(line, LineChars, prefix);
}

// Formats after the text already in line.
template <typename... Args>
void AppendFormat(wchar_t* line, const wchar_t* format, Args... args) {
    size_t used = TextLength(line);
    if (used + 1 < LineChars) FormatBounded(line + used, LineChars - used, format, args...);
}

// The line "\r\n", prefix, " NEW DBPARM=" and the changed DBParm with its
// password masked. A text that cannot be masked is left out, never shown
// in the clear.
void ComposeDbParmLine(TraceContext* context, wchar_t* line) {
    StartLine(context, line);
    AppendBounded(line, LineChars, L" NEW DBPARM=");
    if (wchar_t* masked = MaskedDbParm(context)) {
        AppendBounded(line, LineChars, masked);
        PoolFree(context->Block->MemoryPool, masked);
    }
}

// A DBParm change while output is on. True when "QXTrace" turned output off,
// so that the request ends with the switch-off line.
bool WriteDbParmChange(TraceContext* context, wchar_t* line) {
    bool switchedOff = false;
    ComposeDbParmLine(context, line);
    if (IsPresent(context->Block->DbParmText)) {
        ReadTraceSwitch(context);
        switchedOff = !context->OutputEnabled;
    }
    TraceWrite(context, line);
    return switchedOff;
}

// The stamp of the time of day, "[YYYY-MM-DDTHH:MM:SS.ffffffZ] ", for the
// request's first line.
void PrepareStamp(TraceContext* context) {
    wchar_t now[QxUtcStampChars];
    FormatUtcNow(now);
    CopyBounded(context->Stamp, sizeof context->Stamp / sizeof context->Stamp[0], L"[");
    AppendBounded(context->Stamp, sizeof context->Stamp / sizeof context->Stamp[0], now);
    AppendBounded(context->Stamp, sizeof context->Stamp / sizeof context->Stamp[0], L"] ");
    context->StampPending = 1;
}

// A DBParm change while output is off. True when "QXTrace" turned output on
// again and the log could be opened: the banner and the DBParm line are
// written and the request is traced.
bool ReenableOutput(TraceContext* context, wchar_t* line) {
    ReadTraceSwitch(context);
    if (!context->OutputEnabled) return false;
    // Options changed while output was off take effect now; a hosted
    // deployment's options do not change at run time.
    if (!HostIsHosted()) ReadTraceOptions(context);
    if (context->Output) context->Output->SetRolling(context->MaxLogSizeKB, context->LogFilesKept);
    if (!context->Output || !context->Output->Open(context->LogFileName)) {
        context->OutputEnabled = 0;
        return false;
    }
    // The request is traced from here on, so its first line takes the time
    // of day as every traced request's does; the banner passes it on.
    if (context->TimeOfDay) PrepareStamp(context);
    WriteBanner(context);
    ComposeDbParmLine(context, line);
    TraceWrite(context, line);
    return true;
}

// " (%lu MS)" and its variants for a driver call that began at start. Gives
// the time the call took in microseconds, or -1 when it could not be read.
int64_t WriteTiming(TraceContext* context, int64_t start, wchar_t* line) {
    line[0] = L'\0';
    int64_t took = -1;
    if (context->CounterFrequency) {
        LARGE_INTEGER now;
        if (!QueryPerformanceCounter(&now) || start == 0) return -1;
        const int64_t elapsed = (now.QuadPart - start) * 1000000 / context->CounterFrequency;
        took = elapsed;
        context->CumulativeMicros += elapsed;
        // The texts show every number as an unsigned 32-bit value.
        if (context->Timing) {
            if (elapsed < 1000)
                FormatBounded(line, LineChars, L" (0.%03lu MS", static_cast<unsigned long>(uint32_t(elapsed)));
            else
                FormatBounded(line, LineChars, L" (%lu.%03lu MS", static_cast<unsigned long>(uint32_t(elapsed / 1000)),
                              static_cast<unsigned long>(uint32_t(elapsed % 1000)));
        }
        if (context->SumTiming) {
            const int64_t total = context->CumulativeMicros;
            AppendBounded(line, LineChars, context->Timing ? L" / " : L" (");
            AppendFormat(line, L"%lu.%03lu MS)", static_cast<unsigned long>(uint32_t(total / 1000)),
                         static_cast<unsigned long>(uint32_t(total % 1000)));
        } else {
            AppendBounded(line, LineChars, L")");
        }
    } else {
        // The tick count wraps after about 49 days; the distance between the
        // two readings is taken either way round.
        const DWORD now = GetTickCount();
        const DWORD begin = DWORD(start);
        const DWORD elapsed = now >= begin ? now - begin : begin - now;
        took = int64_t(elapsed) * 1000;
        FormatBounded(line, LineChars, L" (%lu MS)", static_cast<unsigned long>(elapsed));
    }
    if (line[0]) TraceWrite(context, line);
    return took;
}

// Requests whose text a slow-request threshold always keeps, and keeps in
// the crash-safe order: the connection's own beginning and end, and the
// DBParm change that may switch output.
bool AlwaysWritten(uint32_t command) {
    switch (command) {
    case QxCommand::Connect: case QxCommand::Disconnect: case QxCommand::DialogConnect:
    case QxCommand::NewDbParm: case QxCommand::ShutdownInterface: return true;
    default: return false;
    }
}

// Whether a request judged by the threshold is written: slow enough, or
// failed (a return code, or an error text with any code).
bool WorthWriting(const TraceContext* context, int64_t tookMicros) {
    const RequestBlock* block = context->Block;
    if (block->ReturnCode != 0 || block->MessageText[0]) return true;
    return tookMicros >= int64_t(context->SlowRequestMS) * 1000;
}

// The outcome line of a request that did not simply succeed.
void WriteResult(TraceContext* context, wchar_t* line) {
    const RequestBlock* block = context->Block;
    if (block->ReturnCode == 0) return;
    StartLine(context, line);
    switch (block->ReturnCode) {
    case 1: AppendBounded(line, LineChars, L"*** DBI_FETCHEND *** "); break;
    case 2: AppendBounded(line, LineChars, L"*** DBI_FETCHTRUNC *** "); break;
    case 3: AppendBounded(line, LineChars, L"*** DBI_RESULTEND *** "); break;
    default: AppendFormat(line, L"*** ERROR %ld ***", static_cast<long>(block->ReturnCode)); break;
    }
    if (block->DbErrorCode != 0) AppendFormat(line, L"(rc %ld)", static_cast<long>(block->DbErrorCode));
    TraceWrite(context, line);
    if (block->MessageText[0]) {
        TraceWrite(context, L" : ");
        TraceWriteData(context, block->MessageText);
    }
}
}  // namespace

int32_t TraceRequest(TraceContext* context) {
    RequestBlock* block = context->Block;
    const uint32_t command = block->Command;
    wchar_t line[LineChars];
    bool lineStarted = true;
    bool switchLine = false;
    int64_t start = 0;
    // With a threshold, a request's text is judged once the driver has
    // answered: it is gathered in the sink until then, and dropped when the
    // request was fast and fine.
    const bool judged = context->OutputEnabled && context->SlowRequestMS && context->Output &&
                        !AlwaysWritten(command);
    if (judged) context->Output->Flush();   // text from before this request (a banner)
    if (context->OutputEnabled && context->TimeOfDay) PrepareStamp(context);

    if (context->OutputEnabled) {
        if (command == QxCommand::NewDbParm)
            switchLine = WriteDbParmChange(context, line);
        else
            WritePreCallText(context, &lineStarted);
    } else {
        lineStarted = false;
        if (command == QxCommand::NewDbParm && ReenableOutput(context, line)) {
            switchLine = true;
            lineStarted = true;
        }
    }

    if (context->OutputEnabled && context->ShowDBINames) {
        const wchar_t* name = DbiCommandName(command);
        if (name[0]) {
            line[0] = L'\0';
            if (!lineStarted) {
                StartLine(context, line);
                lineStarted = true;
            }
            AppendBounded(line, LineChars, L"(");
            AppendBounded(line, LineChars, name);
            AppendBounded(line, LineChars, L")");
            TraceWrite(context, line);
        }
    }

    // Only the lines before the call take the stamp.
    context->StampPending = 0;
    // The pre-call text is in the log before the driver has the request, so
    // a driver that never returns still leaves it behind; a judged request's
    // text waits for the driver's answer.
    if (context->Output && !judged) context->Output->Flush();

    // Nothing but the driver call lies between the two readings.
    const bool timed = lineStarted && (context->Timing || context->SumTiming);
    const ULONGLONG judgeStart = judged ? GetTickCount64() : 0;
    if (timed) {
        if (context->CounterFrequency) {
            LARGE_INTEGER count;
            if (QueryPerformanceCounter(&count)) start = count.QuadPart;
        } else {
            start = GetTickCount();
        }
    }

    if (context->DriverEntry) {
        context->DriverEntry(block);
        if (context->OutputEnabled) {
            int64_t took = timed ? WriteTiming(context, start, line) : -1;
            if (judged && took < 0) took = int64_t(GetTickCount64() - judgeStart) * 1000;
            WriteResult(context, line);
            // Timing, result and post-call text go out together when control
            // returns to the host: with the pre-call text that makes two
            // platform writes per request.
            WritePostCallText(context);
            // Rows go with their fetch: the whole request is kept or dropped.
            if (judged && !WorthWriting(context, took)) context->Output->Discard();
        }
    } else if (judged) {
        // No driver to time: the request is judged by its answer alone.
        if (!WorthWriting(context, 0)) context->Output->Discard();
    }

    if (switchLine) {
        TraceWrite(context, context->OutputEnabled ? L"\r\n   Trace Log Output Enabled "
                                                   : L"\r\n   Turning off Trace Log Output ");
        // The sink stays, so that a later DBParm change can open it again.
        if (!context->OutputEnabled && context->Output) context->Output->Close();
    }

    if (command == QxCommand::ShutdownInterface) DestroyTraceContext(context);
    return 0;
}
