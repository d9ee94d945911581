// The traced-connection fixture: loads QXTRA.dll and QXMOCK.dll from the
// test program's folder, configures QXSHR, and hooks QXTRA.dll's imports of
// the counter, the tick count and the message box.
#include "tests/support/TraceHarness.h"
#include <cstdio>
#include "drivers/mock/MockDriver.h"
#include "qxtra/config/TraceOptions.h"

namespace {
// Hook state: one harness at a time per process.
int64_t g_frequency = 0;
std::vector<int64_t> g_readings;
size_t g_nextReading = 0;
std::vector<DWORD> g_ticks;
size_t g_nextTick = 0;
int g_boxes = 0;
std::wstring g_boxText, g_boxCaption;

BOOL WINAPI FakeFrequency(LARGE_INTEGER* value) {
    // A frequency of 0 plays a machine whose performance counter is unavailable.
    if (!g_frequency) return FALSE;
    value->QuadPart = g_frequency;
    return TRUE;
}
BOOL WINAPI FakeCounter(LARGE_INTEGER* value) {
    // Each call uses up one reading. Once they run out the call fails and leaves *value untouched,
    // so a test must supply as many as the traced path takes.
    if (g_nextReading >= g_readings.size()) return FALSE;
    value->QuadPart = g_readings[g_nextReading++];
    return TRUE;
}
DWORD WINAPI FakeTicks() {
    if (g_ticks.empty()) return 0;
    // Unlike the counter, the last tick repeats forever: readings 100 and 250 give 100, 250, 250
    // and so on. With no readings the result is 0.
    DWORD t = g_ticks[g_nextTick < g_ticks.size() ? g_nextTick : g_ticks.size() - 1];
    if (g_nextTick < g_ticks.size()) ++g_nextTick;
    return t;
}
// Answers at once with IDOK, so an unattended run never waits on a dialog, and keeps the latest
// text and caption for the test to check.
int WINAPI FakeMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    ++g_boxes;
    g_boxText = text ? text : L"";
    g_boxCaption = caption ? caption : L"";
    return IDOK;
}

HMODULE MockModule() {
    static HMODULE module = LoadLibraryW(L"QXMOCK.dll");
    return module;
}
}  // namespace

HMODULE TraceHarness::TraceModule() {
    // Loaded once and never freed, so import slots patched by hooks and the cached dispatcher
    // address stay valid for the whole program.
    static HMODULE module = LoadLibraryW(L"QXTRA.dll");
    return module;
}

TraceHarness::TraceHarness(const wchar_t* dbms) : block_(new RequestBlock{}) {
    static unsigned serial = 0;
    wchar_t root[96];
    // Process id and serial number give each harness its own registry tree, so options set by one
    // test do not reach another.
    swprintf(root, 96, L"Software\\QxTests\\%lu-%u", GetCurrentProcessId(), ++serial);
    registryRoot_ = root;
    initPath_ = folder_.Path();
    // settings_ holds bare pointers into initPath_ and registryRoot_, so both strings are filled
    // first and must not change while the settings are in use.
    settings_.InitPath = initPath_.c_str();
    settings_.DialogsSuppressed = 1;
    settings_.FixedDate = L"01/02/2025";
    settings_.FixedTime = L"10:20:30";
    settings_.RegistryRoot = registryRoot_.c_str();
    ApplySettings();

    lstrcpynW(block_->DbmsText, dbms, 128);
    block_->MemoryPool = QxshrPoolCreate();

    // These globals outlive a harness, so the counts of an earlier test are cleared before the
    // hook goes in.
    g_boxes = 0;
    g_boxText.clear();
    g_boxCaption.clear();
    hooks_.emplace_back(new IatHook(TraceModule(), "USER32.dll", "MessageBoxW", reinterpret_cast<void*>(&FakeMessageBox)));
    typedef void (*InstallProc)(MockHandler, void*);
    auto install = reinterpret_cast<InstallProc>(reinterpret_cast<void*>(GetProcAddress(MockModule(), "MockInstall")));
    // The mock hands this pointer back on each call, which is how a static function reaches the
    // harness.
    if (install) install(&TraceHarness::MockTrampoline, this);
}

TraceHarness::~TraceHarness() {
    // A test that ended early can leave its context open. Command 219 shuts it down, with driver_
    // cleared first because the test's handler may refer to locals that are already gone.
    if (block_->TraceContextSlot) {
        driver_ = nullptr;
        Request(219);
    }
    typedef void (*InstallProc)(MockHandler, void*);
    auto install = reinterpret_cast<InstallProc>(reinterpret_cast<void*>(GetProcAddress(MockModule(), "MockInstall")));
    if (install) install(nullptr, nullptr);
    // Hooks stay in place until the shutdown above is done, as it can still reach the faked
    // imports.
    hooks_.clear();
    QxshrPoolDestroy(block_->MemoryPool);
    // Withdrawn while the strings that settings_ points to still exist.
    QxshrConfigure(nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, registryRoot_.c_str());
}

void TraceHarness::ApplySettings() { QxshrConfigure(&settings_); }

std::wstring TraceHarness::Log() const {
    std::wstring text = RawLog();
    // Drops the byte-order mark, so position 0 is the first real character.
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return text;
}

std::wstring TraceHarness::Prefix() const {
    // Built from the block's address, which changes from run to run, so tests have to ask for the
    // prefix instead of spelling it out.
    wchar_t prefix[40];
    wsprintfW(prefix, L"(%p): ", static_cast<void*>(block_.get()));
    return prefix;
}

const wchar_t* TraceHarness::Text(const std::wstring& text) {
    // Keeps a copy, so a temporary may be passed in and the pointer still used afterwards.
    texts_.push_back(text);
    return texts_.back().c_str();
}

void TraceHarness::MockTrampoline(RequestBlock* block, void* user) {
    auto* self = static_cast<TraceHarness*>(user);
    // The command is recorded and a clean success set up before the test's handler runs, so a
    // handler only has to write what should differ.
    self->calls_.push_back(block->Command);
    block->ReturnCode = 0;
    block->DbErrorCode = 0;
    block->MessageText[0] = L'\0';
    if (self->driver_) self->driver_(*block);
}

int32_t TraceHarness::Request(uint32_t command) {
    typedef int32_t (*Dispatcher)(RequestBlock*);
    static auto dispatch = reinterpret_cast<Dispatcher>(reinterpret_cast<void*>(GetProcAddress(TraceModule(), "TraceMainDispatcher")));
    // The block is reused between requests: only Command is set here, and other fields keep what
    // the test or the last request left in them.
    block_->Command = command;
    return dispatch(block_.get());
}

std::wstring TraceHarness::OptionsKeyPath() const {
    // The path depends on ProductFlags, so a test that changes the flags must do so before it sets
    // options.
    return registryRoot_ + L"\\" + ProductKey(block_->ProductFlags) + L"\\DBTrace";
}

void TraceHarness::SetOption(const wchar_t* name, DWORD value) {
    HKEY key;
    // On failure the option is silently left unset.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, OptionsKeyPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

void TraceHarness::SetLogName(const std::wstring& name) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, OptionsKeyPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
    // The registry wants bytes with the terminator included: "a.log" is (5 + 1) * 2 = 12.
    RegSetValueExW(key, L"LogFileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), DWORD((name.size() + 1) * 2));
    RegCloseKey(key);
}

void TraceHarness::UseCounter(int64_t frequency, std::vector<int64_t> readings) {
    g_frequency = frequency;
    g_readings = std::move(readings);
    // The readings are in place and rewound before the hooks go in, so the first hooked call gets
    // the first reading.
    g_nextReading = 0;
    hooks_.emplace_back(new IatHook(TraceModule(), "KERNEL32.dll", "QueryPerformanceFrequency", reinterpret_cast<void*>(&FakeFrequency)));
    hooks_.emplace_back(new IatHook(TraceModule(), "KERNEL32.dll", "QueryPerformanceCounter", reinterpret_cast<void*>(&FakeCounter)));
}

void TraceHarness::UseTicks(std::vector<DWORD> readings) {
    g_ticks = std::move(readings);
    g_nextTick = 0;
    hooks_.emplace_back(new IatHook(TraceModule(), "KERNEL32.dll", "GetTickCount", reinterpret_cast<void*>(&FakeTicks)));
}

int TraceHarness::MessageBoxCount() const { return g_boxes; }
std::wstring TraceHarness::LastMessageText() const { return g_boxText; }
std::wstring TraceHarness::LastMessageCaption() const { return g_boxCaption; }
