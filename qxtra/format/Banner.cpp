// The dated comment box that marks where a connection's tracing begins, also
// in a log that several connections share. Relies on the host runtime for the
// date and time texts; the box only places them, with its closing "*/" kept
// under that of the rule lines whatever their length.
#include "qxtra/format/Banner.h"

#include "qxtra/format/TraceWrite.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

constexpr size_t BannerChars = 150;
constexpr size_t DateTimeChars = 20;
// Characters of the date line before its closing "*/".
constexpr size_t DateLineWidth = 53;

const wchar_t RuleLine[] = L"/*---------------------------------------------------*/";

}  // namespace

void WriteBanner(TraceContext* context) {
    wchar_t piece[BannerChars];
    TraceWrite(context, L"\r\n");

    CopyBounded(piece, BannerChars, RuleLine);
    AppendBounded(piece, BannerChars, L"\r\n");
    TraceWrite(context, piece);

    wchar_t date[DateTimeChars] = L"";
    wchar_t time[DateTimeChars] = L"";
    HostDateTimeStrings(date, time);
    FormatBounded(piece, BannerChars, L"/*                 %s  %5.5s", date, time);
    size_t length = TextLength(piece);
    while (length < DateLineWidth) piece[length++] = L' ';
    piece[DateLineWidth] = L'\0';
    AppendBounded(piece, BannerChars, L"*/\r\n");
    TraceWrite(context, piece);

    TraceWrite(context, RuleLine);

    // A threshold leaves requests out: a reader must know that the
    // connection's cumulative times rise by more than the requests shown.
    if (context->SlowRequestMS) {
        FormatBounded(piece, BannerChars, L"\r\n/*SlowRequestMS=%lu*/",
                      static_cast<unsigned long>(context->SlowRequestMS));
        TraceWrite(context, piece);
    }
}
