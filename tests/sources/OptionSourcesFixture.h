// Shared ground of the option-source tests: a traced-connection harness for
// QXSHR's settings and the private registry root, a trace context built by
// hand for direct calls on the option readers, and the files that configure
// the profile source and the hosted provider.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "qxtra/config/TraceOptions.h"
#include "tests/support/TraceHarness.h"

// Writes bytes exactly as given (INI and qxrth.cfg files are byte texts).
void WriteFileBytes(const std::wstring& path, const std::string& bytes);

// The folder that holds the test program and the DLLs built with it.
std::wstring ProgramFolder();

// The six switches of a context, compared and printed as one.
struct SwitchValues {
    uint32_t FetchBuffers, ShowBindings, ShowDBINames, SumTiming, Timing, ShowDialog;
    bool operator==(const SwitchValues& other) const;
};
void PrintTo(const SwitchValues& values, std::ostream* out);

class OptionSourcesTest : public ::testing::Test {
protected:
    OptionSourcesTest();
    // Releases the context's buffers and checks the heap.
    void TearDown() override;

    // Every switch (ShowDialog included) at 7, the source undecided and, when
    // name is given, a log name already in force.
    void PresetContext(const wchar_t* name);
    // The options a new context holds before any source is read.
    void NewContextDefaults();

    // The profile file: host.ini in the harness's folder.
    void UseProfile(const std::string& text);
    // A hosted deployment whose runtime folder is the harness's folder,
    // holding a copy of `module` (a DLL of the program folder) as qxrth.dll.
    void UseHosted(const wchar_t* module = L"qxrth.dll");
    // The hosted provider's configuration (qxrth.cfg beside the copy).
    void SetHostedConfig(const std::string& text);

    // The default log folder of the harness, backslash included.
    std::wstring DefaultFolder() const { return harness.Folder().Path() + L"\\"; }
    SwitchValues Switches() const;
    std::wstring Name() const { return context.LogFileName ? context.LogFileName : L"<none>"; }
    std::wstring Directory() const { return context.LogDirectory ? context.LogDirectory : L"<none>"; }

    TraceHarness harness;
    std::wstring profilePath;
    TraceContext context{};
    // Host heap blocks before the test: a test that leaves no traced
    // connection open must give every block back.
    int64_t heapAtStart = 0;
};
