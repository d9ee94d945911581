// The text one writer appends to a shared log, request by request, and the
// check that a log holds every writer's text whole and in order.
#pragma once
#include <string>
#include <vector>

class CQX_DBTraceOutputSource;

// The pieces writer hands to its sink for request number request: one trace
// line, "\r\n" included, cut into several pieces (now and then one larger
// than the sink's buffer).
std::vector<std::wstring> RequestPieces(int writer, int request);

// Writes requests requests through sink, flushing after each as the module
// does when control leaves it.
void RunWriter(CQX_DBTraceOutputSource* sink, int writer, int requests);

// Empty when text (the log after its byte-order mark) holds exactly the
// lines of every writer in writers, requests lines each, each writer's in
// its own order; otherwise what is wrong.
std::string CheckLog(const std::wstring& text, const std::vector<int>& writers, int requests);
