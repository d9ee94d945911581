// The primitives every writer of trace text uses: handing a piece to the
// context's output sink (as it is, or as data whose control characters are
// shown as pictures), and beginning a line with "\r\n" and the
// block-address prefix. Relies on the sink's Write (which adds nothing and
// ignores a null text), on wsprintfW, whose "%p" gives the 16 upper-case
// hexadecimal digits the log format requires, and on the host heap for a
// long value shown as pictures.
#include "qxtra/format/TraceWrite.h"

#include <windows.h>
#include <cwchar>

#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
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

namespace {

constexpr wchar_t FirstPicture = 0x2400;   // the picture of U+0000; U+0001's is one more
constexpr wchar_t DeletePicture = 0x2421;
// Values up to this long are shown from the stack; longer ones from the heap.
constexpr size_t StackDataChars = 512;

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

wchar_t Shown(wchar_t c) {
    if (c == 0x7F) return DeletePicture;
    return IsControl(c) ? wchar_t(FirstPicture + c) : c;
}

// Copies count characters of text into shown as they are shown, terminated.
void ShowData(const wchar_t* text, size_t count, wchar_t* shown) {
    for (size_t i = 0; i < count; ++i) shown[i] = Shown(text[i]);
    shown[count] = L'\0';
}

}  // namespace

// A value read from a database may hold "\r\n(...): " and so forge a whole
// request; shown as pictures it stays inside its own column. The common value
// holds no control character: one scan finds that and the text goes out
// untouched, so such a log is byte for byte what it always was. A picture is
// one UTF-16 unit like the character it stands for, so the shown text is as
// long as the value and goes to the sink in one piece too (a long one from
// the host heap; without that memory, in pieces of the stack buffer).
void TraceWriteData(const TraceContext* context, const wchar_t* text) {
    if (!context || !context->Output || !text) return;
    const wchar_t* at = text;
    while (*at && !IsControl(*at)) ++at;
    if (!*at) {
        context->Output->Write(text);
        return;
    }
    const size_t count = size_t(at - text) + TextLength(at);
    wchar_t local[StackDataChars];
    wchar_t* shown = count < StackDataChars ? local : static_cast<wchar_t*>(HostAlloc((count + 1) * sizeof(wchar_t)));
    if (shown) {
        ShowData(text, count, shown);
        context->Output->Write(shown);
        if (shown != local) HostFree(shown);
        return;
    }
    for (size_t done = 0; done < count; done += StackDataChars - 1) {
        const size_t piece = count - done < StackDataChars - 1 ? count - done : StackDataChars - 1;
        ShowData(text + done, piece, local);
        context->Output->Write(local);
    }
}

void FormatLinePrefix(const TraceContext* context, wchar_t* buffer) {
    wsprintfW(buffer, L"(%p): ", static_cast<void*>(context->Block));
}

void BeginTraceLine(const TraceContext* context) {
    wchar_t line[QxPrefixChars + 2] = L"\r\n";
    FormatLinePrefix(context, line + 2);
    TraceWrite(context, line);
}
