// A traced connection for tests: the real QXTRA.dll bound to the mock driver
// QXMOCK.dll, with QXSHR configured so that everything the trace touches is
// the test's own (a temporary folder for the log, a private registry root,
// a fixed banner date), and the platform calls that vary (counter, ticks,
// message box) driven by the test through import hooks.
#pragma once
#include <windows.h>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "interface/RequestBlock.h"
#include "qxtra/context/TraceProcedure.h"
#include "runtime/qxshr/QxshrSettings.h"
#include "tests/support/IatHook.h"
#include "tests/support/TestFiles.h"

class TraceHarness {
public:
    // A zeroed block with DbmsText = dbms, ProductFlags 0 and its own pool.
    explicit TraceHarness(const wchar_t* dbms = L"TRACE MOCK");
    // Shuts an open context down (request 219), restores QXSHR's defaults,
    // removes the registry root and the pool.
    ~TraceHarness();

    static HMODULE TraceModule();   // QXTRA.dll
    RequestBlock& Block() { return *block_; }
    TraceContext* Context() { return block_->TraceContextSlot; }

    // QXSHR settings in force; change them, then ApplySettings().
    QxshrSettings& Settings() { return settings_; }
    void ApplySettings();

    const TempFolder& Folder() const { return folder_; }
    std::wstring LogPath() const { return folder_.File(L"dbtrace.log"); }
    std::wstring RawLog() const { return ReadLogText(LogPath()); }   // byte-order mark included
    std::wstring Log() const;                                       // after the byte-order mark
    std::wstring Prefix() const;                                    // "(%p): " of the block

    // A wide text that lives as long as the harness (for the block's pointers).
    const wchar_t* Text(const std::wstring& text);

    // What the mock driver does for each request, after it has set
    // ReturnCode and DbErrorCode to 0 and emptied MessageText as a driver that
    // succeeds does. Without a handler that is all it does.
    void OnDriver(std::function<void(RequestBlock&)> handler) { driver_ = std::move(handler); }
    // Commands the driver received, in order.
    const std::vector<uint32_t>& DriverCalls() const { return calls_; }

    // Sets Command and calls TraceMainDispatcher; returns its result.
    int32_t Request(uint32_t command);

    // The key under HKCU that stands in for HKCU itself while the harness lives.
    const std::wstring& RegistryRoot() const { return registryRoot_; }
    // Registry options of the block's product under the harness's root.
    std::wstring OptionsKeyPath() const;   // root\product key\DBTrace, under HKCU
    void SetOption(const wchar_t* name, DWORD value);
    void SetLogName(const std::wstring& name);

    // The high-resolution counter as the module sees it: QueryPerformanceFrequency
    // answers frequency (0: fails); each QueryPerformanceCounter takes the next
    // reading (none left: the call fails). Install before the first request.
    void UseCounter(int64_t frequency, std::vector<int64_t> readings);
    // GetTickCount answers these readings in turn (the last one repeats).
    void UseTicks(std::vector<DWORD> readings);

    // Message boxes the module tried to show (none is ever shown).
    int MessageBoxCount() const;
    std::wstring LastMessageText() const;
    std::wstring LastMessageCaption() const;

private:
    static void MockTrampoline(RequestBlock* block, void* user);

    TempFolder folder_;
    std::wstring registryRoot_;
    std::wstring initPath_;
    QxshrSettings settings_{};
    std::unique_ptr<RequestBlock> block_;
    std::deque<std::wstring> texts_;
    std::function<void(RequestBlock&)> driver_;
    std::vector<uint32_t> calls_;
    std::vector<std::unique_ptr<IatHook>> hooks_;
};
