// The log-file sink: opens or creates the trace log (making missing folders
// from the top down), marks a file it creates as UTF-16, and appends the
// writers' pieces to it exactly as given.
//
// Pieces are gathered in the sink and handed to the file as one run (see
// LogAppend.cpp) when Flush is called - the module does so right before the
// driver call and before returning to the host, so a request costs at most
// two platform writes - on Close and destruction, and when a piece does not
// fit in what is left of the buffer (then the gathered text and that piece go
// out together). No other writer's text ever falls inside a run. A run that
// continues a line (it does not begin with "\r\n": the timing text after the
// driver call, say) is written straight after that line when nobody appended
// after it; otherwise it goes on a fresh line that begins with the line start
// the module gave (SetLineStart), so every line stays on its own connection.
// A log of one writer is therefore byte for byte what writing piece by piece
// gives. Because a piece may reach the file only later, Write reports that it
// accepted the text (a file is open and the text is not null), not the
// platform write's outcome, which no caller uses.
//
// Relies on the host runtime's heap (HostAlloc/HostFree), CreateFileW,
// WriteFile, Sleep, CreateDirectoryW, and LoadStringW/MessageBoxW for the
// one failure message.
#include "qxtra/output/TraceOutput.h"

#include <cstring>

#include "qxtra/config/resource.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
#include "qxtra/output/LogAppend.h"
#include "qxtra/output/LogRoll.h"

namespace {

constexpr DWORD kGenericWrite = 0x40000000;
constexpr DWORD kShareRead = 1;
constexpr DWORD kShareReadWrite = 3;
constexpr DWORD kShareAll = 7;
// Rolls one run may meet in a row before it goes under the lock.
constexpr int kRollTurns = 64;
// Times a name is opened again while it keeps leading to files rolled meanwhile.
constexpr int kReopenTurns = 64;
constexpr DWORD kCreateNew = 1;
// How long a writer tries again to open a log that is held from writers.
constexpr ULONGLONG kSharingRetryMs = 500;
constexpr DWORD kNormalSequential = 0x08000080;
constexpr UINT kStopSystemModal = 0x1010;
const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};

// Makes one folder. A folder that is there already counts as made: another
// connection, often another process starting at the same moment, made it
// after this one found it missing. A file of that name does not count.
bool CreateFolder(const wchar_t* folder) {
    if (CreateDirectoryW(folder, nullptr)) return true;
    const DWORD reason = GetLastError();
    if (reason == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesW(folder);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    SetLastError(reason);
    return false;
}

// Creates folder, making its missing parents first. The name is cut at its
// last backslash only while the parent is made, then restored.
bool CreateDirectoryTree(wchar_t* folder) {
    if (CreateFolder(folder)) return true;
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
    wchar_t* cut = wcsrchr(folder, L'\\');
    if (!cut) return false;
    *cut = L'\0';
    bool parentMade = CreateDirectoryTree(folder);
    *cut = L'\\';
    return parentMade && CreateFolder(folder);
}

// Whether name leads to the file that file is open on now. The look asks
// for the attributes alone, which no writer's sharing stands against.
bool NameLeadsTo(const wchar_t* name, HANDLE file) {
    HANDLE other = CreateFileW(name, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a = {}, b = {};
    const bool same = GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

}  // namespace

void* CQX_DBTraceOutputSource::operator new(size_t bytes) noexcept { return HostAlloc(bytes); }
void CQX_DBTraceOutputSource::operator delete(void* block) noexcept {
    if (block) HostFree(block);
}

CQX_DBTraceOutputFile::CQX_DBTraceOutputFile(HINSTANCE instance)
    : FileHandle(0), FileName(nullptr), ModuleInstance(instance), PendingChars(0), LineStartChars(0), BoundBytes(0),
      FilesKept(0), Spilled(false) {
    LineStart[0] = L'\0';
}

CQX_DBTraceOutputFile::~CQX_DBTraceOutputFile() {
    Flush();
    if (FileName) HostFree(FileName);
    FileName = nullptr;
    if (FileHandle) CloseFile();
}

void CQX_DBTraceOutputFile::SetLineStart(const wchar_t* text) {
    CopyBounded(LineStart, QxLineStartChars, text);
    LineStartChars = TextLength(LineStart);
}

void CQX_DBTraceOutputFile::SetRolling(uint32_t maxLogSizeKB, uint32_t filesKept) {
    BoundBytes = uint64_t(maxLogSizeKB) * 1024;
    FilesKept = filesKept;
    Appender.SetBound(BoundBytes);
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
    return 1;
}

// Opens or creates FileName and binds the appender to it; the last error
// tells why it could not be opened.
bool CQX_DBTraceOutputFile::OpenNamedFile() {
    HANDLE file = OpenAndAttach();
    FileHandle = file == INVALID_HANDLE_VALUE ? 0 : HandleToLong(file);
    return FileHandle != 0;
}

// Opens the file that has the log's name now and binds the appender to it.
// A file opened just before a roll renamed it is found rolled when bound:
// the name is opened again, to reach the new log. A name that keeps leading
// to a rolled file (a second link to it) stays with that file, under the
// lock. INVALID_HANDLE_VALUE, with the open's last error, when the name
// cannot be opened at all.
HANDLE CQX_DBTraceOutputFile::OpenAndAttach() {
    HANDLE held = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION last = {};
    for (int turn = 0; turn < kReopenTurns; ++turn) {
        bool created = false, marked = false;
        uint32_t generation = 0;
        HANDLE file = OpenOrCreate(&created, &marked, &generation);
        if (file == INVALID_HANDLE_VALUE) break;
        bool current = Appender.Attach(file, FileName);
        // Opened just before a roll renamed it, and bound after every other
        // writer had left it: its shared end is new and knows nothing of the
        // roll. Bound to the end, the file still having the name shows that
        // any later roll of it goes through that end.
        if (current && BoundBytes && !NameLeadsTo(FileName, file)) {
            Appender.AttachLocked(file);
            current = false;
        }
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        held = file;
        if (created) MarkNewFile(marked, generation);
        if (current) break;
        // Rolled again meanwhile (the bound is small and writers are many):
        // the name leads to a newer file each time. The same file twice is
        // a second link to a rolled file.
        BY_HANDLE_FILE_INFORMATION id = {};
        if (!GetFileInformationByHandle(file, &id) ||
            (turn > 0 && id.dwVolumeSerialNumber == last.dwVolumeSerialNumber &&
             id.nFileIndexHigh == last.nFileIndexHigh && id.nFileIndexLow == last.nFileIndexLow))
            break;
        last = id;
    }
    return held;
}

// A file made here whose head could not be written when it was made (a full
// disk) gets it now, only while it is still empty, so that a writer who
// appended in the meantime is never overwritten.
void CQX_DBTraceOutputFile::MarkNewFile(bool marked, uint32_t generation) {
    if (generation) Appender.SetGeneration(generation);
    if (marked) return;
    wchar_t head[QxLogHeadChars];
    if (generation)
        Appender.WriteIfEmpty(head, FormatLogHead(generation, head) * sizeof(wchar_t));
    else
        Appender.WriteIfEmpty(kByteOrderMark, sizeof kByteOrderMark);
}

// Opens or creates FileName: *created when this call made it, *marked when
// its head (the byte-order mark, and for a bounded log the generation line of
// *generation) went in at once.
//
// Creating the file shared and then writing its mark leaves a moment in
// which another writer (another process) finds the file empty and appends at
// its start, and the mark is then never written. So a new log is made with
// writing shared with nobody, marked and closed, and only then opened as
// every writer opens it. A writer that meets the new file in that moment is
// refused it (a sharing violation) and tries again, for a bounded time: a
// file that another program keeps from writers for longer is reported as
// one that cannot be opened, as before. A bounded log is shared for deletion
// too, since its roll renames it while every writer holds it open.
HANDLE CQX_DBTraceOutputFile::OpenOrCreate(bool* created, bool* marked, uint32_t* generation) {
    const DWORD sharing = BoundBytes ? kShareAll : kShareReadWrite;
    *created = false;
    *marked = false;
    *generation = 0;
    const ULONGLONG began = GetTickCount64();
    for (;;) {
        HANDLE file = CreateFileW(FileName, kGenericWrite, kShareRead, nullptr, kCreateNew, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        const DWORD made = file != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
        if (file != INVALID_HANDLE_VALUE) {
            wchar_t head[QxLogHeadChars];
            size_t bytes = sizeof kByteOrderMark;
            const void* text = kByteOrderMark;
            if (BoundBytes) {
                *generation = NextGeneration(FileName);
                bytes = FormatLogHead(*generation, head) * sizeof(wchar_t);
                text = head;
            }
            DWORD written = 0;
            *created = true;
            *marked = WriteFile(file, text, DWORD(bytes), &written, nullptr) && written == bytes;
            CloseHandle(file);
        } else if (GetLastError() == ERROR_PATH_NOT_FOUND) {
            return INVALID_HANDLE_VALUE;
        }
        // Only an existing file is opened here, never made: a file made by
        // this open would be empty and shared at once, and another writer
        // could append before its mark.
        file = CreateFileW(FileName, kGenericWrite, sharing, nullptr, OPEN_EXISTING, kNormalSequential, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD reason = GetLastError();
        // Gone again (a roll renamed it in between): make it afresh. Not
        // found when it could not be made either (a folder that admits no
        // new file) is no moment to wait out: the making's reason stands.
        const bool existed = made == ERROR_SUCCESS || made == ERROR_FILE_EXISTS;
        if (reason == ERROR_FILE_NOT_FOUND && !existed) reason = made;
        const bool again = reason == ERROR_SHARING_VIOLATION || reason == ERROR_FILE_NOT_FOUND;
        if (!again || GetTickCount64() - began >= kSharingRetryMs) {
            SetLastError(reason);
            return INVALID_HANDLE_VALUE;
        }
        if (reason == ERROR_SHARING_VIOLATION) Sleep(1);
    }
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
        AppendRun(text, count);
        PendingChars = 0;
        Spilled = true;
        return 1;
    }
    std::memcpy(Buffer + QxLineStartChars + PendingChars, text, count * sizeof(wchar_t));
    PendingChars += count;
    return 1;
}

// Hands the gathered text, then extra, to the file as one run. A failed
// write is not reported: the trace goes on, as after a full disk.
void CQX_DBTraceOutputFile::AppendRun(const wchar_t* extra, size_t extraChars) {
    wchar_t* gathered = Buffer + QxLineStartChars;
    wchar_t first = PendingChars ? gathered[0] : extra[0];
    wchar_t second = PendingChars > 1 ? gathered[1] : PendingChars == 1 ? (extraChars ? extra[0] : 0)
                                                                         : (extraChars > 1 ? extra[1] : 0);
    const bool continuesLine = !(first == L'\r' && second == L'\n');
    const size_t lead = continuesLine ? LineStartChars : 0;
    std::memcpy(gathered - lead, LineStart, lead * sizeof(wchar_t));
    LogPiece pieces[2];
    size_t count = 0;
    if (lead + PendingChars) pieces[count++] = {gathered - lead, (lead + PendingChars) * sizeof(wchar_t)};
    if (extraChars) pieces[count++] = {extra, extraChars * sizeof(wchar_t)};
    for (int turn = 0;; ++turn) {
        if (turn == kRollTurns) Appender.AttachLocked(Handle());
        AppendResult result = Appender.Append(pieces, count, lead * sizeof(wchar_t));
        if (result == AppendResult::MustRoll)
            RollNow();
        else if (result == AppendResult::Rolled)
            FollowRoll(0);
        else
            return;
    }
}

// This writer closed the file for its roll: it rolls it, tells the others
// how that went, and moves to the new file. A roll that fails (a reader
// holds the log without delete sharing, a full disk, a name it may not make)
// leaves everyone in the current file, to try again once it has grown.
void CQX_DBTraceOutputFile::RollNow() {
    uint32_t generation = Appender.Generation();
    if (!generation) generation = ReadLogGeneration(FileName);
    uint32_t next = 0;
    const bool rolled = RollLogFile(FileName, generation, FilesKept, &next);
    Appender.FinishRoll(rolled);
    if (rolled) FollowRoll(next);
}

// Moves to the file that now has the log's name. The file rolled away stays
// open until the new one is: a writer that cannot open the new file goes on
// appending to the old one, under the lock, and loses nothing.
void CQX_DBTraceOutputFile::FollowRoll(uint32_t generation) {
    HANDLE rolled = Handle();
    HANDLE next = OpenAndAttach();
    if (next == INVALID_HANDLE_VALUE) {
        Appender.AttachLocked(rolled);
        return;
    }
    FileHandle = HandleToLong(next);
    CloseHandle(rolled);
    if (generation) Appender.SetGeneration(generation);
}

void CQX_DBTraceOutputFile::Flush() {
    if (FileHandle && PendingChars) AppendRun(nullptr, 0);
    PendingChars = 0;
    Spilled = false;
}

void CQX_DBTraceOutputFile::Discard() {
    if (Spilled) {
        Flush();
        return;
    }
    PendingChars = 0;
}

BOOL CQX_DBTraceOutputFile::CloseFile() {
    Appender.Detach();
    BOOL closed = CloseHandle(Handle());
    FileHandle = 0;
    return closed;
}

int32_t CQX_DBTraceOutputFile::Close() {
    if (!FileHandle) return 1;
    Flush();
    return int32_t(CloseFile());
}
