// When a new connection's trace shows the "Database Trace" dialog, through a
// whole traced connection: QXSHR's call of DialogBoxParamW is watched, so no
// window is ever made. Relies on TraceHarness, QXTRA.dll, QXSHR.dll, QXMOCK.dll.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <vector>
#include "qxtra/config/resource.h"
#include "tests/support/IatHook.h"
#include "tests/support/TraceHarness.h"

namespace {

struct DialogCall {
    HINSTANCE instance;
    UINT_PTR templateId;
    HWND owner;
    LPARAM parameter;
};
std::vector<DialogCall> g_calls;
INT_PTR g_answer = 1;

INT_PTR WINAPI WatchDialogBox(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC, LPARAM parameter) {
    g_calls.push_back({instance, reinterpret_cast<UINT_PTR>(name), owner, parameter});
    return g_answer;
}

// A traced connection whose dialogs QXSHR would show (not suppressed), with
// QXSHR's DialogBoxParamW watched. One at a time: the harness is process-wide.
struct WatchedConnection {
    explicit WatchedConnection(int32_t suppressed = 0, INT_PTR answer = 1) {
        g_calls.clear();
        g_answer = answer;
        harness.Settings().DialogsSuppressed = suppressed;
        harness.ApplySettings();
    }
    TraceHarness harness;
    IatHook hook{GetModuleHandleW(L"QXSHR.dll"), "USER32.dll", "DialogBoxParamW",
                 reinterpret_cast<void*>(&WatchDialogBox)};
};

TEST(DialogOpening, FirstOrdinaryRequestShowsTheOptionsDialogWithTheContext) {
    WatchedConnection connection;
    ASSERT_TRUE(connection.hook.Installed());
    connection.harness.Request(3);  // DBI_CONNECT
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].instance, TraceHarness::TraceModule());
    EXPECT_EQ(g_calls[0].templateId, UINT_PTR(IDD_OPTIONS));
    EXPECT_EQ(g_calls[0].owner, nullptr);
    ASSERT_NE(connection.harness.Context(), nullptr);
    EXPECT_EQ(g_calls[0].parameter, reinterpret_cast<LPARAM>(connection.harness.Context()));
    connection.harness.Request(4);
    EXPECT_EQ(g_calls.size(), 1u) << "only the context's opening shows it";
}

TEST(DialogOpening, LoginAndConnectionStartsNeverShowIt) {
    for (uint32_t command : {116u, 52u, 113u, 229u, 277u, 278u, 26u}) {
        WatchedConnection connection;
        connection.harness.Request(command);
        EXPECT_TRUE(g_calls.empty()) << "first command " << command;
        EXPECT_NE(connection.harness.Context(), nullptr) << "first command " << command;
    }
}

TEST(DialogOpening, HostSuppressionOrShowDialogOffKeepItAway) {
    {
        WatchedConnection connection(1);
        connection.harness.Request(3);
        EXPECT_TRUE(g_calls.empty()) << "host suppresses dialogs";
        EXPECT_NE(connection.harness.Context(), nullptr);
    }
    WatchedConnection connection;
    connection.harness.SetOption(L"ShowDialog", 0);
    connection.harness.Request(3);
    EXPECT_TRUE(g_calls.empty()) << "ShowDialog 0 in the registry";
}

// A dialog that cannot be made (no display) answers -1; that is not 0, so
// the connection is bound and traced as usual.
TEST(DialogOpening, DialogThatCannotBeShownLeavesTheConnectionTraced) {
    WatchedConnection connection(0, -1);
    connection.harness.Request(3);
    EXPECT_EQ(g_calls.size(), 1u);
    ASSERT_NE(connection.harness.Context(), nullptr);
    EXPECT_NE(connection.harness.Context()->DriverEntry, nullptr);
    EXPECT_EQ(connection.harness.DriverCalls(), std::vector<uint32_t>{3});
}

}  // namespace
