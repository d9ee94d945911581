// The two primitives every writer of trace text uses: handing a piece to the
// context's output sink, and beginning a line with "\r\n" and the
// block-address prefix. Relies on the sink's Write (which adds nothing and
// ignores a null text) and on wsprintfW, whose "%p" gives the 16 upper-case
// hexadecimal digits the log format requires.
#include "qxtra/format/TraceWrite.h"

#include <windows.h>

#include "qxtra/output/TraceOutput.h"

void TraceWrite(const TraceContext* context, const wchar_t* text) {
    if (!context || !context->Output || !text) return;
    context->Output->Write(text);
}

void FormatLinePrefix(const TraceContext* context, wchar_t* buffer) {
    wsprintfW(buffer, L"(%p): ", static_cast<void*>(context->Block));
}

void BeginTraceLine(const TraceContext* context) {
    wchar_t line[QxPrefixChars + 2] = L"\r\n";
    FormatLinePrefix(context, line + 2);
    TraceWrite(context, line);
}
