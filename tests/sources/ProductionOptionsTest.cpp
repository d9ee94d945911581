// The production options ("MaxLogSizeKB", "LogFilesKept", "SlowRequestMS",
// "TimeOfDay") as the registry and the profile give them: the stored value,
// the clamped one, and a value that is not a number or negative taken as
// absent; the profile's precedence over the registry for them too.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>
#include <ostream>
#include <vector>
#include "tests/sources/OptionSourcesFixture.h"

namespace {

struct Production {
    uint32_t MaxLogSizeKB, LogFilesKept, SlowRequestMS, TimeOfDay;
    bool operator==(const Production& o) const {
        return MaxLogSizeKB == o.MaxLogSizeKB && LogFilesKept == o.LogFilesKept &&
               SlowRequestMS == o.SlowRequestMS && TimeOfDay == o.TimeOfDay;
    }
};
void PrintTo(const Production& p, std::ostream* out) {
    *out << "MaxLogSizeKB " << p.MaxLogSizeKB << ", LogFilesKept " << p.LogFilesKept << ", SlowRequestMS "
         << p.SlowRequestMS << ", TimeOfDay " << p.TimeOfDay;
}

enum class Source { Registry, Profile };

struct Stored {
    const wchar_t* Name;
    const char* Text;   // in the registry a 32-bit number, or a text when it is quoted ('1024')
};

struct Case {
    const char* what;
    Source source;
    std::vector<Stored> stored;
    Production expected;
};

class ProductionOptionsTest : public OptionSourcesTest {
protected:
    // What the context held before: a registry read (of a context that has
    // fallen back to the registry) leaves absent values as they were, the
    // profile gives an absent key its default.
    static constexpr Production kBefore{777, 9, 11, 0};

    void Preset() {
        NewContextDefaults();
        context.MaxLogSizeKB = kBefore.MaxLogSizeKB;
        context.LogFilesKept = kBefore.LogFilesKept;
        context.SlowRequestMS = kBefore.SlowRequestMS;
        context.TimeOfDay = kBefore.TimeOfDay;
    }
    Production Read() const {
        return {context.MaxLogSizeKB, context.LogFilesKept, context.SlowRequestMS, context.TimeOfDay};
    }
    void StoreInRegistry(const Stored& value) {
        if (value.Text[0] != '\'') {
            harness.SetOption(value.Name, DWORD(std::strtol(value.Text, nullptr, 10)));
            return;
        }
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, harness.OptionsKeyPath().c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        std::wstring text(value.Text + 1, value.Text + strlen(value.Text) - 1);
        RegSetValueExW(key, value.Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       DWORD((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
};

constexpr Production ProductionOptionsTest::kBefore;

TEST_F(ProductionOptionsTest, ValuesAsStoredClampedOrAbsent) {
    const Production b = kBefore;
    const Case cases[] = {
        {"registry: a bound", Source::Registry, {{L"MaxLogSizeKB", "100"}}, {100, b.LogFilesKept, b.SlowRequestMS, 0}},
        {"registry: a bound under 64 KB is 64 KB", Source::Registry, {{L"MaxLogSizeKB", "10"}}, {64, 9, 11, 0}},
        {"registry: bound 0 is no bound", Source::Registry, {{L"MaxLogSizeKB", "0"}}, {0, 9, 11, 0}},
        {"registry: a negative bound is absent", Source::Registry, {{L"MaxLogSizeKB", "-5"}}, b},
        {"registry: a bound stored as text is absent", Source::Registry, {{L"MaxLogSizeKB", "'1024'"}}, b},
        {"registry: kept 0 and a threshold", Source::Registry,
         {{L"LogFilesKept", "0"}, {L"SlowRequestMS", "250"}}, {777, 0, 250, 0}},
        {"registry: kept past 1000 is 1000", Source::Registry, {{L"LogFilesKept", "5000"}}, {777, 1000, 11, 0}},
        {"registry: negative kept and threshold are absent", Source::Registry,
         {{L"LogFilesKept", "-1"}, {L"SlowRequestMS", "-1"}}, b},
        {"registry: the time of day is a switch kept as stored", Source::Registry, {{L"TimeOfDay", "7"}},
         {777, 9, 11, 7}},
        {"profile: absent keys take their defaults", Source::Profile, {}, {0, 5, 0, 0}},
        {"profile: every key", Source::Profile,
         {{L"MaxLogSizeKB", "2048"}, {L"LogFilesKept", "1"}, {L"SlowRequestMS", "40"}, {L"TimeOfDay", "1"}},
         {2048, 1, 40, 1}},
        {"profile: clamped", Source::Profile, {{L"MaxLogSizeKB", "1"}, {L"LogFilesKept", "1001"}}, {64, 1000, 0, 0}},
        {"profile: not numbers, or negative, are absent", Source::Profile,
         {{L"MaxLogSizeKB", "big"}, {L"LogFilesKept", "-2"}, {L"SlowRequestMS", "5ms"}}, {0, 5, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with neither source holding anything.
        RegDeleteTreeW(HKEY_CURRENT_USER, harness.OptionsKeyPath().c_str());
        harness.Settings().ProfilePath = nullptr;
        harness.ApplySettings();
        Preset();
        if (c.source == Source::Registry) {
            context.OptionsSource = 0;
            for (const Stored& s : c.stored) StoreInRegistry(s);
        } else {
            // ShowDialog makes the section count as options whatever else it holds.
            std::string text = "[DBTrace]\r\nShowDialog=0\r\n";
            for (const Stored& s : c.stored) text += Narrow(s.Name) + "=" + s.Text + "\r\n";
            UseProfile(text);
        }
        ReadTraceOptions(&context);
        EXPECT_EQ(c.source == Source::Profile ? 1 : 0, context.OptionsSource);
        EXPECT_EQ(c.expected, Read());
        HostFree(context.LogFileName);
        HostFree(context.LogDirectory);
        context.LogFileName = context.LogDirectory = nullptr;
    }
}

// The production keys alone make the profile the source, and then the
// registry's values are not read.
TEST_F(ProductionOptionsTest, ProfileHoldingOnlyProductionKeysTakesPrecedence) {
    harness.SetOption(L"MaxLogSizeKB", 200);
    harness.SetOption(L"TimeOfDay", 1);
    UseProfile("[DBTrace]\r\nMaxLogSizeKB=300\r\n");
    ReadTraceOptions(&context);
    EXPECT_EQ(1, context.OptionsSource);
    EXPECT_EQ((Production{300, 5, 0, 0}), Read());
}

}  // namespace
