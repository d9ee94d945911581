// The shared-log workload: deterministic lines, so that the checker can
// rebuild what every writer wrote and find any byte that was lost, torn or
// written out of order.
#include "tests/concurrency/AppendWorkload.h"

#include <cstdio>
#include <map>
#include "qxtra/output/TraceOutput.h"

// Generates each trace line from the writer and request numbers alone, so nothing has to be
// recorded for the check. RunWriter sends the pieces through a sink, and CheckLog generates them
// again, first to compare total length, then to walk the log line by line. Both sides must
// therefore use the same request count.
std::vector<std::wstring> RequestPieces(int writer, int request) {
    wchar_t prefix[32], number[16];
    swprintf(prefix, 32, L"(W%02d): ", writer);
    swprintf(number, 16, L"%06d", request);
    // Request 0 and every 97th after it exceed the sink's buffer; request 61 has an empty payload.
    size_t payload = request % 97 == 0 ? QxSinkBufferChars + 50 : size_t(request % 61);
    return {L"\r\n", prefix, number, L" ", std::wstring(payload, wchar_t(L'a' + (writer + request) % 26))};
}

void RunWriter(CQX_DBTraceOutputSource* sink, int writer, int requests) {
    for (int r = 0; r < requests; ++r) {
        for (const std::wstring& piece : RequestPieces(writer, r)) sink->Write(piece.c_str());
        sink->Flush();
    }
}

std::string CheckLog(const std::wstring& text, const std::vector<int>& writers, int requests) {
    size_t expectedChars = 0;
    for (int w : writers)
        for (int r = 0; r < requests; ++r)
            for (const std::wstring& piece : RequestPieces(w, r)) expectedChars += piece.size();
    if (text.size() != expectedChars)
        return "log holds " + std::to_string(text.size()) + " characters, writers wrote " +
               std::to_string(expectedChars);

    std::map<int, int> next;
    for (int w : writers) next[w] = 0;
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 2, L"\r\n") != 0) return "no line start at " + std::to_string(at);
        size_t end = text.find(L"\r\n", at + 2);
        // Lines start with the break rather than end with it, so the last one runs to the end of
        // the text.
        if (end == std::wstring::npos) end = text.size();
        int writer = -1, request = -1;
        // The lookup by count keeps an unknown writer number from being added to the map.
        if (swscanf(text.c_str() + at, L"\r\n(W%d): %d", &writer, &request) != 2 || !next.count(writer))
            return "torn line at " + std::to_string(at);
        if (request != next[writer])
            return "writer " + std::to_string(writer) + " line " + std::to_string(request) + " out of order";
        std::wstring expected;
        for (const std::wstring& piece : RequestPieces(writer, request)) expected += piece;
        if (text.compare(at, end - at, expected) != 0)
            return "writer " + std::to_string(writer) + " line " + std::to_string(request) + " damaged";
        ++next[writer];
        at = end;
    }
    // Equal length alone could hide one writer's missing last line behind another's surplus one.
    for (int w : writers)
        if (next[w] != requests) return "writer " + std::to_string(w) + " lost lines";
    return "";
}
