// The log-file sink: opens or creates the trace log (making missing folders
// from the top down), marks a file it creates as UTF-16, and appends the
// writers' pieces to it exactly as given.
//
// Pieces are gathered in the sink and handed to the file in one locked
// append (see LogAppend.cpp) when Flush is called - the module does so right
// before the driver call, after the driver's answer is logged and before
// returning to the host - on Close and destruction, and when a piece does not
// fit in what is left of the buffer (then the gathered text and that piece go
// out together). The locked append is what keeps the texts of several
// connections and processes from overwriting each other, and gathering keeps
// its cost to one lock per flush. The file's bytes and their order are those
// of writing piece by piece; what one flush carries is never split by another
// writer, while text longer than the buffer, or a line continued after the
// driver call, may have another writer's text in between. Because a piece may
// reach the file only later, Write reports that it accepted the text (a file
// is open and the text is not null), not the platform write's outcome, which
// no caller uses.
//
// Relies on the host runtime's heap (HostAlloc/HostFree), CreateFileW,
// CreateDirectoryW, and LoadStringW/MessageBoxW for the one failure message.
#include "qxtra/output/TraceOutput.h"

#include <cstring>

#include "qxtra/config/resource.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
#include "qxtra/output/LogAppend.h"

namespace {

constexpr DWORD kGenericWrite = 0x40000000;
constexpr DWORD kShareReadWrite = 3;
constexpr DWORD kOpenAlways = 4;
constexpr DWORD kNormalSequential = 0x08000080;
constexpr UINT kStopSystemModal = 0x1010;
const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};

// Creates folder, making its missing parents first. The name is cut at its
// last backslash only while the parent is made, then restored.
bool CreateDirectoryTree(wchar_t* folder) {
    if (CreateDirectoryW(folder, nullptr)) return true;
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
    wchar_t* cut = wcsrchr(folder, L'\\');
    if (!cut) return false;
    *cut = L'\0';
    bool parentMade = CreateDirectoryTree(folder);
    *cut = L'\\';
    return parentMade && CreateDirectoryW(folder, nullptr);
}

}  // namespace

void* CQX_DBTraceOutputSource::operator new(size_t bytes) noexcept { return HostAlloc(bytes); }
void CQX_DBTraceOutputSource::operator delete(void* block) noexcept {
    if (block) HostFree(block);
}

CQX_DBTraceOutputFile::CQX_DBTraceOutputFile(HINSTANCE instance)
    : FileHandle(0), FileName(nullptr), ModuleInstance(instance), PendingChars(0) {}

CQX_DBTraceOutputFile::~CQX_DBTraceOutputFile() {
    Flush();
    if (FileName) HostFree(FileName);
    FileName = nullptr;
    if (FileHandle) {
        CloseHandle(Handle());
        FileHandle = 0;
    }
}

// Windows file handles fit in 32 bits, so the field holds the handle itself;
// CreateFileW never gives 0, which therefore means "no file".
HANDLE CQX_DBTraceOutputFile::Handle() const { return LongToHandle(FileHandle); }

int32_t CQX_DBTraceOutputFile::Open(const wchar_t* name) {
    if (!IsPresent(name)) return 0;
    if (!FileName) {
        FileName = static_cast<wchar_t*>(HostAlloc(QxPathChars * sizeof(wchar_t)));
        if (!FileName) return 0;
        CopyBounded(FileName, QxPathChars, name);
    } else if (EqualNoCase(name, FileName, QxPathChars)) {
        if (FileHandle) return 1;
    } else {
        CopyBounded(FileName, QxPathChars, name);
        if (FileHandle) Close();
    }

    if (!OpenNamedFile()) {
        bool opened = false;
        if (GetLastError() == ERROR_PATH_NOT_FOUND) {
            wchar_t* cut = wcsrchr(FileName, L'\\');
            if (cut) {
                *cut = L'\0';
                bool made = CreateDirectoryTree(FileName);
                *cut = L'\\';
                opened = made && OpenNamedFile();
            }
        }
        if (!opened) {
            ReportOpenFailure();
            return 0;
        }
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        // Written under the log's lock and only into a still empty file, so
        // that a writer who appended in the meantime is never overwritten.
        WriteIfEmpty(Handle(), kByteOrderMark, sizeof kByteOrderMark);
    }
    return 1;
}

// Opens or creates FileName; the last error then tells whether the file
// existed (183) or why it could not be opened.
bool CQX_DBTraceOutputFile::OpenNamedFile() {
    HANDLE file = CreateFileW(FileName, kGenericWrite, kShareReadWrite, nullptr, kOpenAlways,
                              kNormalSequential, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FileHandle = 0;
        return false;
    }
    DWORD reason = GetLastError();
    FileHandle = HandleToLong(file);
    SetLastError(reason);
    return true;
}

void CQX_DBTraceOutputFile::ReportOpenFailure() const {
    wchar_t text[QxPathChars] = {};
    LoadStringW(ModuleInstance, IDS_TRACE_FILE_ERROR, text, int(QxPathChars));
    MessageBoxW(nullptr, text, L"Error", kStopSystemModal);
}

int32_t CQX_DBTraceOutputFile::Write(const wchar_t* text) {
    if (!FileHandle || !text) return 0;
    size_t count = TextLength(text);
    if (count > QxSinkBufferChars - PendingChars) {
        // The gathered text and the piece that does not fit go out together,
        // so that the piece stays next to the text written before it.
        AppendToLog(Handle(), Pending, PendingChars * sizeof(wchar_t), text, count * sizeof(wchar_t));
        PendingChars = 0;
        return 1;
    }
    std::memcpy(Pending + PendingChars, text, count * sizeof(wchar_t));
    PendingChars += count;
    return 1;
}

// A failed write is not reported: the trace goes on, as after a full disk.
void CQX_DBTraceOutputFile::Flush() {
    if (FileHandle && PendingChars) AppendToLog(Handle(), Pending, PendingChars * sizeof(wchar_t));
    PendingChars = 0;
}

int32_t CQX_DBTraceOutputFile::Close() {
    if (!FileHandle) return 1;
    Flush();
    BOOL closed = CloseHandle(Handle());
    FileHandle = 0;
    return int32_t(closed);
}
