// The output sink: the only way trace text leaves the module. The abstract
// destination has three operations; the one concrete destination is the log
// file, which several contexts and processes may append to at once.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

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

    // Sinks live on the host runtime's heap, whoever creates them.
    static void* operator new(size_t bytes) noexcept;
    static void operator delete(void* block) noexcept;
};

// Characters the file sink gathers before it must hand them to the file.
constexpr size_t QxSinkBufferChars = 4096;

class CQX_DBTraceOutputFile : public CQX_DBTraceOutputSource {
public:
    explicit CQX_DBTraceOutputFile(HINSTANCE moduleInstance);
    ~CQX_DBTraceOutputFile() override;
    int32_t Open(const wchar_t* name) override;
    int32_t Write(const wchar_t* text) override;
    int32_t Close() override;
    void Flush() override;

    int32_t FileHandle;             // platform handle as a 32-bit value; 0: no file open
    wchar_t* FileName;              // owned, 260 characters, or null
    HINSTANCE ModuleInstance;
    size_t PendingChars;            // text gathered in Pending, not yet in the file
    wchar_t Pending[QxSinkBufferChars];

private:
    HANDLE Handle() const;
    bool OpenNamedFile();
    void ReportOpenFailure() const;
};
