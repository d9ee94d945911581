// The shared end of a log file. Every writer of one file maps the same named
// section (paging-file backed: the end offset, and beside it the words of a
// roll, see LogAppend.cpp) and reserves the range of
// each append there with one interlocked add; no writer asks the system for
// anything per write.
//
// - Name: the volume serial number and the 64-bit file index of the open
//   file (GetFileInformationByHandle), not the path text, so that other
//   spellings of the path, a renamed log and other processes reach the same
//   section. A version in the name keeps a build with another scheme apart.
// - Start value: a new section is zero-filled. Every writer, before its first
//   reservation, raises the end to at least the file's size by
//   compare-exchange. The size only grows by reserved writes, so the end never
//   falls below any byte already written, however many writers open the
//   section at the same moment, and no writer waits for an initialiser that
//   may have died on the way. The same step repairs an end that a writer of
//   another scheme (a plain program appending) has overtaken.
// - Lifetime: a named section disappears with its last handle. The handle is
//   held as long as the view, and a writer holds both from its open to its
//   close, so a section is created afresh (from the file's size) only when no
//   writer holds the file open through it.
// - Sessions: the section is created in the global namespace when that is
//   allowed (services, administrators, and always under Wine, which has one
//   session), otherwise in the writer's own session. Writers in different
//   Windows sessions without the right to create global objects would get
//   counters of their own: such deployments should log to separate files.
// - Remote volumes: writers on other machines cannot see this machine's
//   section, so a log on a network share is appended under a byte-range lock
//   instead, which the file server enforces for every client.
#include "qxtra/output/SharedLogEnd.h"

#include "qxtra/host/WideText.h"

namespace {

bool IsOnRemoteVolume(const wchar_t* fileName) {
    wchar_t root[QxPathChars];
    if (!fileName || !GetVolumePathNameW(fileName, root, DWORD(QxPathChars))) return false;
    return GetDriveTypeW(root) == DRIVE_REMOTE;
}

void FormatName(const BY_HANDLE_FILE_INFORMATION& id, const wchar_t* space, wchar_t* name) {
    wsprintfW(name, L"%s\\QXTRA.LogEnd.1.%08lX.%08lX%08lX", space, id.dwVolumeSerialNumber, id.nFileIndexHigh,
              id.nFileIndexLow);
}

HANDLE CreateSection(const BY_HANDLE_FILE_INFORMATION& id, const wchar_t* space) {
    wchar_t name[QxSharedNameChars];
    FormatName(id, space, name);
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedLogEndRecord),
                              name);
}

// The whole record, or only the end when the section was made by a build
// that kept nothing else there.
SharedLogEndRecord* MapRecord(HANDLE section, bool* whole) {
    void* view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(SharedLogEndRecord));
    *whole = view != nullptr;
    if (!view) view = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONGLONG));
    return static_cast<SharedLogEndRecord*>(view);
}

}  // namespace

bool SharedLogEndName(HANDLE file, const wchar_t* space, wchar_t* name) {
    BY_HANDLE_FILE_INFORMATION id;
    if (!GetFileInformationByHandle(file, &id)) return false;
    FormatName(id, space, name);
    return true;
}

bool OpenSharedLogEnd(HANDLE file, const wchar_t* fileName, SharedLogEnd* end) {
    end->Section = nullptr;
    end->View = nullptr;
    end->Rolls = false;
    BY_HANDLE_FILE_INFORMATION id;
    if (IsOnRemoteVolume(fileName) || !GetFileInformationByHandle(file, &id)) return false;
    HANDLE section = CreateSection(id, L"Global");
    if (!section && GetLastError() == ERROR_ACCESS_DENIED) section = CreateSection(id, L"Local");
    if (!section) return false;
    bool whole = false;
    SharedLogEndRecord* view = MapRecord(section, &whole);
    LARGE_INTEGER size;
    if (!view || !GetFileSizeEx(file, &size)) {
        if (view) UnmapViewOfFile(view);
        CloseHandle(section);
        return false;
    }
    LONGLONG seen = view->End;
    while (seen < size.QuadPart) {
        LONGLONG before = InterlockedCompareExchange64(&view->End, size.QuadPart, seen);
        if (before == seen) break;
        seen = before;
    }
    end->Section = section;
    end->View = view;
    end->Rolls = whole;
    return true;
}

void CloseSharedLogEnd(SharedLogEnd* end) {
    if (end->View) UnmapViewOfFile(end->View);
    if (end->Section) CloseHandle(end->Section);
    end->View = nullptr;
    end->Section = nullptr;
    end->Rolls = false;
}

int64_t ReserveAtEnd(SharedLogEnd* end, size_t bytes) {
    return InterlockedExchangeAdd64(&end->View->End, LONGLONG(bytes));
}

bool ReserveAfter(SharedLogEnd* end, int64_t offset, size_t bytes) {
    return InterlockedCompareExchange64(&end->View->End, offset + LONGLONG(bytes), offset) == offset;
}

void GiveBack(SharedLogEnd* end, int64_t offset, size_t bytes) {
    InterlockedCompareExchange64(&end->View->End, offset, offset + LONGLONG(bytes));
}

int64_t CurrentEnd(const SharedLogEnd* end) { return end->View->End; }

bool CloseForRoll(SharedLogEnd* end, int64_t seen) {
    if (!end->Rolls || (seen & QxLogClosed)) return false;
    if (InterlockedCompareExchange64(&end->View->End, seen | QxLogClosed, seen) != seen) return false;
    // Only the roller writes it, and only a roll that failed or a writer
    // that has waited long for the roller reads it.
    end->View->ClosedAt = seen;
    return true;
}

void FinishRoll(SharedLogEnd* end, bool rolled, int64_t nextRollAt) {
    SharedLogEndRecord* record = end->View;
    if (rolled) {
        InterlockedExchange(&record->State, QxLogRolled);
        return;
    }
    record->NextRollAt = nextRollAt;
    // Reservations taken while the file was closed were never valid: their
    // writers wait and reserve again once the end is open.
    InterlockedExchange64(&record->End, record->ClosedAt);
}

bool TakeOverRoll(SharedLogEnd* end) {
    SharedLogEndRecord* record = end->View;
    LONGLONG seen = record->End;
    if (!(seen & QxLogClosed) || record->State == QxLogRolled) return false;
    return InterlockedCompareExchange64(&record->End, record->ClosedAt, seen) == seen;
}
