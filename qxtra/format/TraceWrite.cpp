// The primitives every writer of trace text uses: handing a piece to the
// context's output sink (as it is, or as data whose control characters are
// shown as pictures), and beginning a line with "\r\n" and the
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

namespace {

constexpr wchar_t FirstPicture = 0x2400;   // the picture of U+0000; U+0001's is one more
constexpr wchar_t DeletePicture = 0x2421;
constexpr size_t DataChunkChars = 256;

bool IsControl(wchar_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

// A value read from a database may hold "\r\n(...): " and so forge a whole
// request; shown as pictures it stays inside its own column. The common value
// holds no control character: one scan finds that and the text goes out
// untouched, so such a log is byte for byte what it always was.
void TraceWriteData(const TraceContext* context, const wchar_t* text) {
    if (!context || !context->Output || !text) return;
    const wchar_t* at = text;
    while (*at && !IsControl(*at)) ++at;
    if (!*at) {
        context->Output->Write(text);
        return;
    }
    wchar_t chunk[DataChunkChars];
    size_t count = 0;
    for (at = text; *at; ++at) {
        const wchar_t c = *at;
        chunk[count++] = c == 0x7F ? DeletePicture : IsControl(c) ? wchar_t(FirstPicture + c) : c;
        if (count == DataChunkChars - 1) {
            chunk[count] = L'\0';
            context->Output->Write(chunk);
            count = 0;
        }
    }
    chunk[count] = L'\0';
    if (count) context->Output->Write(chunk);
}

void FormatLinePrefix(const TraceContext* context, wchar_t* buffer) {
    wsprintfW(buffer, L"(%p): ", static_cast<void*>(context->Block));
}

void BeginTraceLine(const TraceContext* context) {
    wchar_t line[QxPrefixChars + 2] = L"\r\n";
    FormatLinePrefix(context, line + 2);
    TraceWrite(context, line);
}
