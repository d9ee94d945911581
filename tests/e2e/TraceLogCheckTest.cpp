// qxrun's check of the log after a run: the run's last connection must end
// with its shutdown in the log, whatever options it was traced with.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "apps/qxrun/TraceLogCheck.h"
#include "tests/support/TestFiles.h"

namespace {

const std::wstring Prefix = L"(0000000000CA6EB0): ";
const std::wstring Banner =
    L"\r\n/*---------------------------------------------------*/"
    L"\r\n/*  Fri Dec 25 01:47:12 2026*/"
    L"\r\n/*---------------------------------------------------*/";
const std::wstring Connect = L"\r\n" + Prefix + L"CONNECT TO TRACE ODBC:\r\n" + Prefix + L"USERID=ann (0.100 MS / 0.100 MS)";
const std::wstring Shutdown = L"\r\n" + Prefix + L"SHUTDOWN DATABASE INTERFACE: (0.010 MS / 0.500 MS)";

}  // namespace

TEST(TraceLogCheck, TheRunsShutdownMustBeInTheLog) {
    struct Case {
        const char* name;
        std::wstring text;
        bool passes;
    } cases[] = {
        {"whole", Banner + Connect + Shutdown, true},
        {"cut before the shutdown", Banner + Connect, false},
        // A threshold never drops the connection's own requests: without the
        // shutdown, the log lost it.
        {"threshold, whole", Banner + L"\r\n/*SlowRequestMS=50*/" + Connect + Shutdown, true},
        {"threshold, cut", Banner + L"\r\n/*SlowRequestMS=50*/" + Connect, false},
        {"time of day", Banner + Connect + L"\r\n" + Prefix +
                            L"[2026-12-25T01:47:12.345678Z] SHUTDOWN DATABASE INTERFACE: (0.010 MS / 0.500 MS)",
         true},
        {"another block's shutdown", Banner + Connect + L"\r\n(0000000000CA6EC8): SHUTDOWN DATABASE INTERFACE:", false},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const std::wstring log = folder.File(L"run.log");
        WriteLogText(log, L"\xFEFF" + c.text + L"\r\n");
        std::wstring error;
        EXPECT_EQ(CheckLogAfterRun(log, 0, Prefix, &error), c.passes) << c.name << ": " << Narrow(error);
        if (!c.passes) {
            EXPECT_NE(error.find(L"lacks the end of this run"), std::wstring::npos) << c.name;
        }
    }
}

// A log given to the trace may be a file of another kind whose size is odd
// ("hi\n"): the trace's text then begins at an odd offset, and is read from
// there, not from a byte before it.
TEST(TraceLogCheck, WhatTheRunAddedIsReadFromWhereTheFileEnded) {
    TempFolder folder;
    const std::wstring log = folder.File(L"notes.log");
    const std::string before = "hi\n";
    const std::wstring added = Banner + Connect + Shutdown;
    HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, before.data(), DWORD(before.size()), &written, nullptr);
    WriteFile(file, added.data(), DWORD(added.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    std::wstring error;
    EXPECT_TRUE(CheckLogAfterRun(log, before.size(), Prefix, &error)) << Narrow(error);
}
