// The two primitives every writer of trace text uses: handing a piece to the
// context's output sink, and beginning a line with "\r\n" and the
// block-address prefix. Relies on the sink's Write (which adds nothing and
// ignores a null text) and on wsprintfW, whose "%p" gives the 16 upper-case
// hexadecimal digits the log format requires.
#include "qxtra/format/TraceWrite.h"

#include <windows.h>
#include <cwchar>

#include "qxtra/output/TraceOutput.h"

namespace {

// The request's first prefixed line with the time-of-day stamp right after
// its prefix; false when text does not begin such a line (a banner piece),
// which then goes out as it is and leaves the stamp for the next line.
bool WriteStamped(const TraceContext* context, const wchar_t* text) {
    if (text[0] != L'\r' || text[1] != L'\n' || text[2] != L'(') return false;
    wchar_t start[QxPrefixChars + 2] = L"\r\n";
    FormatLinePrefix(context, start + 2);
    const size_t length = wcslen(start);
    if (wcsncmp(text, start, length) != 0) return false;
    context->StampPending = 0;
    context->Output->Write(start);
    context->Output->Write(context->Stamp);
    context->Output->Write(text + length);
    return true;
}

}  // namespace

void TraceWrite(const TraceContext* context, const wchar_t* text) {
    if (!context || !context->Output || !text) return;
    if (context->StampPending && WriteStamped(context, text)) return;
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
