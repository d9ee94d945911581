// The option-source test fixture: QXSHR settings through the harness, a hand
// made context released with the host heap, and the configuration files.
#include "tests/sources/OptionSourcesFixture.h"
#include <windows.h>
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"
#include "runtime/qxshr/QxshrSettings.h"

// Sets up what the option-source tests read and clears it away afterwards. Files are written as
// raw bytes into the harness's folder, then the settings are pointed at them and applied, so a
// reader called next on the hand-made context meets the new source. The constructor gives that
// context its starting values and records the heap count; TearDown frees the two path buffers and
// compares against that count.
void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A failed assertion returns from this function alone: the test is marked failed, but the
    // caller still runs its next statements.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    // Cuts before the last backslash, so "C:\t\tests.exe" gives "C:\t" and callers add their own
    // separator.
    return folder.substr(0, folder.find_last_of(L'\\'));
}

bool SwitchValues::operator==(const SwitchValues& o) const {
    return FetchBuffers == o.FetchBuffers && ShowBindings == o.ShowBindings &&
           ShowDBINames == o.ShowDBINames && SumTiming == o.SumTiming && Timing == o.Timing &&
           ShowDialog == o.ShowDialog;
}

void PrintTo(const SwitchValues& v, std::ostream* out) {
    *out << "FetchBuffers " << v.FetchBuffers << ", ShowBindings " << v.ShowBindings
         << ", ShowDBINames " << v.ShowDBINames << ", SumTiming " << v.SumTiming << ", Timing "
         << v.Timing << ", ShowDialog " << v.ShowDialog;
}

SwitchValues OptionSourcesTest::Switches() const {
    return {context.FetchBuffers, context.ShowBindings, context.ShowDBINames,
            context.SumTiming,    context.Timing,       context.ShowDialog};
}

OptionSourcesTest::OptionSourcesTest() : profilePath(harness.Folder().File(L"host.ini")) {
    context.Block = &harness.Block();
    NewContextDefaults();
    // Counted after the harness is built, so blocks its construction took are not mistaken for
    // leaks.
    heapAtStart = QxshrHeapBlocks();
}

void OptionSourcesTest::TearDown() {
    HostFree(context.LogFileName);
    HostFree(context.LogDirectory);
    context.LogFileName = context.LogDirectory = nullptr;
    // An open traced connection may still hold host heap blocks, so the counts are compared only
    // without one.
    if (!harness.Context()) {
        EXPECT_EQ(QxshrHeapBlocks(), heapAtStart);
    }
}

void OptionSourcesTest::PresetContext(const wchar_t* name) {
    // 7 differs from the defaults 0 and 1, which lets a test tell an untouched switch from one
    // reset to its default.
    context.ShowBindings = context.FetchBuffers = context.Timing = 7;
    context.ShowDBINames = context.SumTiming = context.ShowDialog = 7;
    context.OptionsSource = -1;
    if (name) {
        ASSERT_TRUE(EnsureLogFileName(&context));
        CopyBounded(context.LogFileName, QxPathChars, name);
    }
}

void OptionSourcesTest::NewContextDefaults() {
    context.ShowBindings = context.FetchBuffers = context.Timing = 1;
    context.SumTiming = context.ShowDialog = 1;
    context.ShowDBINames = 0;
    context.OptionsSource = -1;
}

void OptionSourcesTest::UseProfile(const std::string& text) {
    WriteFileBytes(profilePath, text);
    harness.Settings().ProfilePath = profilePath.c_str();
    harness.ApplySettings();
}

void OptionSourcesTest::UseHosted(const wchar_t* module) {
    std::wstring source = ProgramFolder() + L"\\" + module;
    // FALSE lets a later call in the same test overwrite the earlier copy.
    ASSERT_TRUE(CopyFileW(source.c_str(), harness.Folder().File(L"qxrth.dll").c_str(), FALSE))
        << Narrow(source);
    harness.Settings().Hosted = 1;
    harness.Settings().RuntimeFolder = harness.Folder().Path().c_str();
    harness.ApplySettings();
}

void OptionSourcesTest::SetHostedConfig(const std::string& text) {
    WriteFileBytes(harness.Folder().File(L"qxrth.cfg"), text);
}
