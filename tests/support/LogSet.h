// The files of a rolled log read back as one log: found by their names'
// stem, ordered by the generation in their first line (files without one
// first), and joined as a reader joins them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LogSetFile {
    std::wstring Path;
    uint32_t Generation = 0;    // 0: no generation line
    std::wstring Text;          // the file's whole text, mark included
};

// The files "stem*.log" in each folder, ordered by generation.
std::vector<LogSetFile> ReadLogSet(const std::vector<std::wstring>& folders, const std::wstring& stem);

// One mark, then each file's text after its mark and generation line. A file
// without its mark, a generation line out of shape, or two files of one
// generation are put in *problem.
std::wstring JoinLogSet(const std::vector<LogSetFile>& files, std::string* problem);

// How often text occurs in log.
size_t CountOf(const std::wstring& log, const std::wstring& text);
