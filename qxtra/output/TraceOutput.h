// The output sink: the only way trace text leaves the module. The abstract
// destination has three operations; the one concrete destination is the log
// file, which several contexts and processes may append to at once.
//
// How they share it without a lock per write: the file's end offset lives in
// a named shared section that every writer maps (SharedLogEnd.cpp); each run
// of text reserves its range there with one atomic operation and is written
// at that offset without a server round trip (LogAppend.cpp). Windows' own
// promise for FILE_APPEND_DATA handles (whole appends on local NTFS and SMB)
// is not used: it does not hold under Wine, and it cannot tell a writer that
// its line is still the last one. A log on a network share, or one whose
// section cannot be had, is appended under a byte-range lock instead. Writers
// in other Windows sessions share the section only when it could be created
// in the global namespace. A writer that dies between reserving and writing,
// or a write that fails while others go on, leaves NUL bytes in the log,
// which readers must skip. A log cut short by another program while open
// gets NULs from the cut to where writing resumes.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include "qxtra/output/LogAppend.h"

class CQX_DBTraceOutputSource {
public:
    virtual ~CQX_DBTraceOutputSource() {}
    virtual int32_t Open(const wchar_t* name) = 0;
    virtual int32_t Write(const wchar_t* text) = 0;
    virtual int32_t Close() = 0;
    // Hands text gathered by Write to the destination now. The module calls it
    // whenever control leaves it: before the driver call and before returning
    // to the host.
    virtual void Flush() {}
    // The text that begins a line of this sink's connection ("\r\n" and the
    // line prefix). Text that would continue a line on which another writer
    // has appended since is put on a fresh line that begins with it.
    virtual void SetLineStart(const wchar_t* text) { (void)text; }
    // The bound of a rolling log (0: none) and the numbered files it keeps.
    // Takes effect for the file that Open opens next.
    virtual void SetRolling(uint32_t maxLogSizeKB, uint32_t filesKept) {
        (void)maxLogSizeKB;
        (void)filesKept;
    }
    // Drops the text gathered since the last Flush, for a request that is not
    // to be logged. Text that already had to go out (more than the sink
    // gathers) cannot be taken back: then the rest goes out too, so that no
    // request is left half written.
    virtual void Discard() {}

    // Sinks live on the host runtime's heap, whoever creates them.
    static void* operator new(size_t bytes) noexcept;
    static void operator delete(void* block) noexcept;
};

// Characters the file sink gathers before it must hand them to the file:
// room for what one request writes, so that it goes out in one piece.
constexpr size_t QxSinkBufferChars = 16384;
// Room for a line start: "\r\n" and the line prefix "(%p): ".
constexpr size_t QxLineStartChars = 48;

class CQX_DBTraceOutputFile : public CQX_DBTraceOutputSource {
public:
    explicit CQX_DBTraceOutputFile(HINSTANCE moduleInstance);
    ~CQX_DBTraceOutputFile() override;
    int32_t Open(const wchar_t* name) override;
    int32_t Write(const wchar_t* text) override;
    int32_t Close() override;
    void Flush() override;
    void SetLineStart(const wchar_t* text) override;
    void SetRolling(uint32_t maxLogSizeKB, uint32_t filesKept) override;
    void Discard() override;

    int32_t FileHandle;             // platform handle as a 32-bit value; 0: no file open
    wchar_t* FileName;              // owned, 260 characters, or null
    HINSTANCE ModuleInstance;
    size_t PendingChars;            // text gathered after the room for a line start
    size_t LineStartChars;          // 0: no line start given, no fresh lines
    LogAppender Appender;           // the open file's way of appending
    uint64_t BoundBytes;            // 0: the log never rolls
    uint32_t FilesKept;
    bool Spilled;                   // gathered text had to go out before the Flush
    wchar_t LineStart[QxLineStartChars];
    // A line start's room, then the gathered text: a run that needs a fresh
    // line still goes out in one platform write.
    wchar_t Buffer[QxLineStartChars + QxSinkBufferChars];

private:
    HANDLE Handle() const;
    bool OpenNamedFile();
    HANDLE OpenAndAttach();
    HANDLE OpenOrCreate(bool* created, bool* marked, uint32_t* generation);
    void MarkNewFile(bool marked, uint32_t generation);
    void RollNow();
    void FollowRoll(uint32_t generation);
    void ReportOpenFailure() const;
    void AppendRun(const wchar_t* extra, size_t extraChars);
    BOOL CloseFile();
};
