// Reading a rolled log's files back, for the tests of the roll.
#include "tests/support/LogSet.h"

#include <windows.h>
#include <algorithm>
#include <cwchar>
#include "tests/support/TestFiles.h"

namespace {

// Includes the byte-order mark, so a match also proves the mark is there, and its length is the
// offset of the generation number.
const std::wstring kOpening = L"\xFEFF\r\n/*QXTRA generation=";

uint32_t GenerationOf(const std::wstring& text) {
    if (text.compare(0, kOpening.size(), kOpening) != 0) return 0;
    // wcstoul stops at the first non-digit, so "12 begun=" gives 12. A written generation of 0
    // cannot be told from a missing line.
    return uint32_t(wcstoul(text.c_str() + kOpening.size(), nullptr, 10));
}

}  // namespace

std::vector<LogSetFile> ReadLogSet(const std::vector<std::wstring>& folders, const std::wstring& stem) {
    std::vector<LogSetFile> files;
    for (const std::wstring& folder : folders) {
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW((folder + L"\\" + stem + L"*.log").c_str(), &data);
        // A folder that is missing or has no matching file adds nothing and is not an error.
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            LogSetFile file;
            file.Path = folder + L"\\" + data.cFileName;
            file.Text = ReadLogText(file.Path);
            file.Generation = GenerationOf(file.Text);
            files.push_back(file);
        } while (FindNextFileW(search, &data));
        FindClose(search);
    }
    // Stable, so files of equal generation, such as those with 0, keep the order of the folders
    // and of the search within each.
    std::stable_sort(files.begin(), files.end(),
                     [](const LogSetFile& a, const LogSetFile& b) { return a.Generation < b.Generation; });
    return files;
}

std::wstring JoinLogSet(const std::vector<LogSetFile>& files, std::string* problem) {
    std::wstring joined = L"\xFEFF";
    for (size_t i = 0; i < files.size(); ++i) {
        const LogSetFile& file = files[i];
        if (file.Text.empty() || file.Text[0] != 0xFEFF) {
            *problem += Narrow(file.Path) + " does not begin with a byte-order mark; ";
            // A file without its mark, an empty one included, is left out of the joined text.
            continue;
        }
        size_t body = 1;
        if (file.Generation) {
            size_t end = file.Text.find(L"*/", kOpening.size());
            const size_t stampAt = file.Text.find(L" begun=", kOpening.size());
            // " begun=" and 27 characters of time before the "*/".
            if (end == std::wstring::npos || stampAt == std::wstring::npos || end != stampAt + 7 + 27 ||
                file.Text[end - 1] != L'Z')
                *problem += Narrow(file.Path) + ": a generation line out of shape; ";
            body = end == std::wstring::npos ? file.Text.size() : end + 2;
            // Looking at the previous file is enough because the files arrive sorted by
            // generation.
            if (i > 0 && files[i - 1].Generation == file.Generation)
                *problem += "two files of generation " + std::to_string(file.Generation) + "; ";
        }
        joined += file.Text.substr(body);
    }
    return joined;
}

size_t CountOf(const std::wstring& log, const std::wstring& text) {
    size_t n = 0;
    // Continues after the whole match, so overlaps are not counted: "aa" occurs twice in "aaaa".
    // The text must not be empty, as its length is what moves the search on.
    for (size_t at = log.find(text); at != std::wstring::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}
