// Rolling a bounded log by renaming. The active log keeps its name, since
// people tail it and tools open it by that name; the file that was active is
// renamed to the next numbered name, which is one more than any numbered
// name in the folder (files and folders alike), so that the names sort in
// age order whatever stands in the folder; the new active log is made with
// writing shared with nobody and closed again, so that no writer appends
// before its generation line is in. Only numbered files are removed, the
// oldest first, beyond the count kept; a numbered folder is never touched.
// A file that cannot be removed now (a reader holds it) is tried again at
// the next roll.
//
// Relies on MoveFileExW, CreateFileW, WriteFile, DeleteFileW and
// FindFirstFileW/FindNextFileW; every writer of a bounded log opens it with
// delete sharing, which the rename needs.
#include "qxtra/output/LogRoll.h"

#include <algorithm>
#include <vector>

#include "qxtra/host/UtcTime.h"
#include "qxtra/host/WideText.h"

namespace {

constexpr size_t kNumberDigits = 10;
const wchar_t kGenerationOpening[] = L"\xFEFF\r\n/*QXTRA generation=";

// The name as the file system keeps it: trailing dots and blanks of its last
// part are dropped when a file is made or opened ("trace." is the file
// "trace"), so the numbered names are made from that and are found again.
void StoredName(const wchar_t* name, wchar_t* out) {
    CopyBounded(out, QxPathChars, name);
    size_t length = TextLength(out);
    while (length > 0 && (out[length - 1] == L'.' || out[length - 1] == L' ')) --length;
    out[length] = L'\0';
}

// Where the name's extension begins (its last '.' within the last part), or
// its end when it has none.
size_t ExtensionAt(const wchar_t* name) {
    size_t length = TextLength(name);
    for (size_t i = length; i > 0; --i) {
        wchar_t c = name[i - 1];
        if (c == L'\\' || c == L'/') break;
        if (c == L'.') return i - 1;
    }
    return length;
}

// name with ".NNNNNNNNNN" before its extension, or with "*" in place of the
// number (a search pattern); false when that does not fit in a path.
bool NumberedName(const wchar_t* given, const wchar_t* number, wchar_t* out) {
    wchar_t name[QxPathChars];
    StoredName(given, name);
    const size_t at = ExtensionAt(name);
    const size_t length = TextLength(name);
    if (length + 1 + kNumberDigits >= QxPathChars) return false;
    size_t n = 0;
    for (size_t i = 0; i < at; ++i) out[n++] = name[i];
    out[n++] = L'.';
    for (const wchar_t* d = number; *d; ++d) out[n++] = *d;
    for (size_t i = at; i < length; ++i) out[n++] = name[i];
    out[n] = L'\0';
    return true;
}

bool RolledName(const wchar_t* name, uint32_t number, wchar_t* out) {
    wchar_t digits[kNumberDigits + 1];
    wsprintfW(digits, L"%010lu", static_cast<unsigned long>(number));
    return NumberedName(name, digits, out);
}

// The number in a found file name that matches the pattern's stem and
// extension around exactly ten digits; false for any other name.
bool NumberOf(const wchar_t* found, const wchar_t* stem, size_t stemChars, const wchar_t* extension,
              uint32_t* number) {
    if (!EqualNoCase(found, stem, stemChars) || TextLength(found) != stemChars + 1 + kNumberDigits +
                                                                       TextLength(extension))
        return false;
    if (found[stemChars] != L'.') return false;
    uint64_t value = 0;
    for (size_t i = 0; i < kNumberDigits; ++i) {
        wchar_t c = found[stemChars + 1 + i];
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + uint64_t(c - L'0');
    }
    if (value > 0xFFFFFFFFull) return false;
    if (!EqualNoCase(found + stemChars + 1 + kNumberDigits, extension, TextLength(extension) + 1)) return false;
    *number = uint32_t(value);
    return true;
}

struct NumberedFiles {
    uint32_t Highest = 0;             // over files and folders
    std::vector<uint32_t> Files;      // numbers of the files only
};

void FindNumbered(const wchar_t* given, NumberedFiles* found) {
    wchar_t pattern[QxPathChars];
    if (!NumberedName(given, L"*", pattern)) return;
    wchar_t name[QxPathChars];
    StoredName(given, name);
    const wchar_t* part = name;
    for (const wchar_t* c = name; *c; ++c)
        if (*c == L'\\' || *c == L'/') part = c + 1;
    const size_t extensionAt = ExtensionAt(part);
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        uint32_t number = 0;
        if (!NumberOf(data.cFileName, part, extensionAt, part + extensionAt, &number)) continue;
        found->Highest = std::max(found->Highest, number);
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found->Files.push_back(number);
    } while (FindNextFileW(search, &data));
    FindClose(search);
}

// Makes the new active log with its head; false (and no file left behind)
// when it cannot be made whole. The last error is ERROR_FILE_EXISTS when
// another writer made it first.
bool MakeActiveLog(const wchar_t* name, uint32_t generation) {
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    wchar_t head[QxLogHeadChars];
    const DWORD bytes = DWORD(FormatLogHead(generation, head) * sizeof(wchar_t));
    DWORD written = 0;
    const bool whole = WriteFile(file, head, bytes, &written, nullptr) && written == bytes;
    CloseHandle(file);
    if (whole) return true;
    DeleteFileW(name);
    SetLastError(ERROR_DISK_FULL);
    return false;
}

void RemoveBeyondKept(const wchar_t* name, std::vector<uint32_t>& files, uint32_t kept) {
    std::sort(files.begin(), files.end(), [](uint32_t a, uint32_t b) { return a > b; });
    wchar_t doomed[QxPathChars];
    for (size_t i = kept; i < files.size(); ++i)
        if (RolledName(name, files[i], doomed)) DeleteFileW(doomed);
}

}  // namespace

size_t FormatLogHead(uint32_t generation, wchar_t* head) {
    wchar_t stamp[QxUtcStampChars];
    FormatUtcNow(stamp);
    return size_t(wsprintfW(head, L"%s%lu begun=%s*/", kGenerationOpening, static_cast<unsigned long>(generation),
                            stamp));
}

uint32_t NextGeneration(const wchar_t* name) {
    NumberedFiles found;
    FindNumbered(name, &found);
    return found.Highest + 1;
}

uint32_t ReadLogGeneration(const wchar_t* name) {
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    wchar_t head[QxLogHeadChars] = {};
    DWORD read = 0;
    ReadFile(file, head, DWORD(sizeof head - sizeof(wchar_t)), &read, nullptr);
    CloseHandle(file);
    const size_t opening = TextLength(kGenerationOpening);
    if (read < opening * sizeof(wchar_t) || wcsncmp(head, kGenerationOpening, opening) != 0) return 0;
    uint64_t value = 0;
    size_t digits = 0;
    for (const wchar_t* c = head + opening; *c >= L'0' && *c <= L'9' && digits < kNumberDigits; ++c, ++digits)
        value = value * 10 + uint64_t(*c - L'0');
    return digits && value <= 0xFFFFFFFFull ? uint32_t(value) : 0;
}

bool RollLogFile(const wchar_t* name, uint32_t generation, uint32_t kept, uint32_t* next) {
    NumberedFiles found;
    FindNumbered(name, &found);
    const uint32_t number = std::max(generation, found.Highest + 1);
    wchar_t rolled[QxPathChars];
    if (number == 0 || !RolledName(name, number, rolled)) return false;
    if (!MoveFileExW(name, rolled, 0)) return false;
    // The new log's generation follows the number just taken, so that
    // generations and names keep one order even after a skipped number.
    *next = number + 1;
    if (!MakeActiveLog(name, *next) && GetLastError() != ERROR_FILE_EXISTS) {
        // No successor (a full disk): the log goes on under its own name.
        MoveFileExW(rolled, name, 0);
        return false;
    }
    found.Files.push_back(number);
    RemoveBeyondKept(name, found.Files, kept);
    return true;
}
