// The log-file sink on real files: creating and reopening logs, the
// byte-order mark, the name rules, the failure message, gathering and
// flushing, and several sinks appending to one file. The sink is the module's
// own code linked into this program, so the message box is watched through
// this program's import of MessageBoxW, and its text comes from QXTRA.dll's
// string table.
#include <gtest/gtest.h>
#include <windows.h>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "qxtra/output/TraceOutput.h"
#include "tests/support/IatHook.h"
#include "tests/support/LogWriteHook.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceHarness.h"

namespace {

int g_boxes = 0;
std::wstring g_boxText, g_boxCaption;
UINT g_boxFlags = 0;

int WINAPI CountingMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT flags) {
    ++g_boxes;
    g_boxText = text ? text : L"";
    g_boxCaption = caption ? caption : L"";
    g_boxFlags = flags;
    return IDOK;
}

void* WINAPI NoHeap(size_t) { return nullptr; }

// A disk that is full while g_full is set: the log cannot grow beyond
// g_limit bytes, and a write across that offset keeps only its part below it
// and comes back short, as on a full Wine drive. Both ways of appending are
// covered: the positional write the sink takes from ntdll and the plain
// write of the locked append.
bool g_full = false;
int64_t g_limit = 0;
ULONG Room(int64_t offset, ULONG count) {
    if (!g_full || offset + int64_t(count) <= g_limit) return count;
    return offset >= g_limit ? 0 : ULONG(g_limit - offset);
}
LONG WINAPI FullDiskNtWrite(HANDLE file, HANDLE event, void* apc, void* context, void* status, const void* bytes,
                            ULONG count, LARGE_INTEGER* offset, ULONG* key) {
    ULONG room = Room(offset->QuadPart, count);
    if (room == 0 && count) {
        static_cast<ULONG_PTR*>(status)[1] = 0;
        return LONG(0xC000007F);  // STATUS_DISK_FULL
    }
    // A short write: the count that reached the disk is in the status block.
    return LogWriteHook::Real()(file, event, apc, context, status, bytes, room, offset, key);
}
typedef BOOL(WINAPI* PlainWrite)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
PlainWrite g_realWriteFile = nullptr;   // the import the hook replaced
BOOL WINAPI FullDiskWriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED place) {
    if (!g_full) return g_realWriteFile(file, bytes, count, written, place);
    LARGE_INTEGER none = {}, at = {};
    SetFilePointerEx(file, none, &at, FILE_CURRENT);
    DWORD room = Room(at.QuadPart, count);
    if (room == 0 && count) {
        if (written) *written = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return g_realWriteFile(file, bytes, room, written, place);
}

const std::string kMark("\xFF\xFE", 2);

// The bytes of a wide text as the log holds them.
std::string Utf16(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return bytes;
}

// A drive letter that names no drive here.
std::wstring MissingDrive() {
    DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter)
        if (!(drives & (1u << (letter - L'A')))) return std::wstring(1, letter) + L":";
    return L"";
}

struct SinkDeleter {
    void operator()(CQX_DBTraceOutputFile* sink) const { delete sink; }
};
using Sink = std::unique_ptr<CQX_DBTraceOutputFile, SinkDeleter>;

class SinkTest : public ::testing::Test {
protected:
    SinkTest()
        : box_(GetModuleHandleW(nullptr), "USER32.dll", "MessageBoxW",
               reinterpret_cast<void*>(&CountingMessageBox)) {
        g_boxes = 0;
        g_boxText.clear();
        g_boxCaption.clear();
    }

    Sink MakeSink() { return Sink(new CQX_DBTraceOutputFile(TraceHarness::TraceModule())); }

    // A sink on path (created first when missing), appending through the
    // file's shared end or, with locked, under the lock: the shared end's
    // name is then taken by another object for as long as the test runs.
    Sink OpenSink(const std::wstring& path, bool locked, const wchar_t* lineStart = nullptr) {
        if (locked && !taken_) {
            MakeSink()->Open(path.c_str());
            HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            wchar_t name[QxSharedNameChars];
            if (SharedLogEndName(file, L"Global", name)) taken_ = CreateEventW(nullptr, TRUE, FALSE, name);
            CloseHandle(file);
        }
        Sink sink = MakeSink();
        if (lineStart) sink->SetLineStart(lineStart);
        EXPECT_EQ(1, sink->Open(path.c_str()));
        EXPECT_EQ(!locked, sink->Appender.Shared());
        return sink;
    }
    ~SinkTest() override {
        if (taken_) CloseHandle(taken_);
    }

    HANDLE taken_ = nullptr;
    std::wstring File(const std::wstring& name) const { return folder_.File(name); }

    TempFolder folder_;
    IatHook box_;
};

TEST_F(SinkTest, OpenCreatesMissingFoldersAndMarksTheNewFile) {
    ASSERT_TRUE(box_.Installed());
    Sink sink = MakeSink();
    std::wstring path = File(L"one\\two\\three\\trace.log");
    EXPECT_EQ(1, sink->Open(path.c_str()));
    EXPECT_EQ(kMark, ReadFileBytes(path));
    EXPECT_NE(0, sink->Write(L"\r\n(x): A"));
    sink->Flush();
    EXPECT_EQ(kMark + Utf16(L"\r\n(x): A"), ReadFileBytes(path));
    EXPECT_EQ(0, g_boxes);
}

// Another process makes the log's folders between this sink finding them
// missing and making them: the folders are there, and the log opens.
typedef BOOL(WINAPI* CreateFolderCall)(LPCWSTR, LPSECURITY_ATTRIBUTES);
CreateFolderCall g_realCreateFolder = nullptr;
std::wstring g_madeMeanwhile;   // the folder the other process makes first
BOOL WINAPI MadeMeanwhile(LPCWSTR folder, LPSECURITY_ATTRIBUTES security) {
    if (g_madeMeanwhile == folder) g_realCreateFolder(folder, security);
    return g_realCreateFolder(folder, security);
}

TEST_F(SinkTest, FoldersMadeMeanwhileByAnotherWriterCountAsMade) {
    IatHook race(GetModuleHandleW(nullptr), "KERNEL32.dll", "CreateDirectoryW", reinterpret_cast<void*>(&MadeMeanwhile));
    ASSERT_TRUE(race.Installed());
    g_realCreateFolder = reinterpret_cast<CreateFolderCall>(race.Original());
    for (const wchar_t* first : {L"leaf\\a\\b", L"parent\\a"}) {
        SCOPED_TRACE(Narrow(first));
        g_madeMeanwhile = File(first);
        const std::wstring path = File(first[0] == L'l' ? L"leaf\\a\\b\\trace.log" : L"parent\\a\\b\\trace.log");
        Sink sink = MakeSink();
        EXPECT_EQ(1, sink->Open(path.c_str()));
        EXPECT_EQ(kMark, ReadFileBytes(path));
    }
    // A file where a folder should be is no folder made.
    WriteLogText(File(L"plain"), L"x");
    g_madeMeanwhile.clear();
    Sink sink = MakeSink();
    EXPECT_EQ(0, sink->Open(File(L"plain\\trace.log").c_str()));
    EXPECT_EQ(1, g_boxes);
}

TEST_F(SinkTest, ExistingFileGetsNoMarkAndWritesFollowItsLastByte) {
    struct Case {
        const char* what;
        std::wstring before;
    };
    for (const Case& c : {Case{"existing text", L"OLD"}, Case{"existing empty file", L""}}) {
        SCOPED_TRACE(c.what);
        std::wstring path = File(L"existing.log");
        WriteLogText(path, c.before);
        Sink sink = MakeSink();
        EXPECT_EQ(1, sink->Open(path.c_str()));
        EXPECT_EQ(Utf16(c.before), ReadFileBytes(path));
        sink->Write(L"new");
        sink.reset();  // the destructor hands over what was gathered
        EXPECT_EQ(Utf16(c.before + L"new"), ReadFileBytes(path));
        DeleteFileW(path.c_str());
    }
}

TEST_F(SinkTest, SameNameInOtherCaseKeepsTheOpenFile) {
    Sink sink = MakeSink();
    std::wstring path = File(L"Trace.log");
    ASSERT_EQ(1, sink->Open(path.c_str()));
    sink->Write(L"kept");
    int32_t handle = sink->FileHandle;
    std::wstring upper = path;
    CharUpperW(&upper[0]);
    EXPECT_EQ(1, sink->Open(upper.c_str()));
    // Closing the file would have handed over the gathered text.
    EXPECT_EQ(kMark, ReadFileBytes(path));
    EXPECT_EQ(handle, sink->FileHandle);
    EXPECT_EQ(path, sink->FileName);
    sink->Flush();
    EXPECT_EQ(kMark + Utf16(L"kept"), ReadFileBytes(path));
}

TEST_F(SinkTest, OtherNameClosesTheFirstFileAndOpensTheSecond) {
    Sink sink = MakeSink();
    std::wstring first = File(L"first.log"), second = File(L"second.log");
    ASSERT_EQ(1, sink->Open(first.c_str()));
    sink->Write(L"1");
    ASSERT_EQ(1, sink->Open(second.c_str()));
    sink->Write(L"2");
    EXPECT_EQ(second, sink->FileName);
    // The first file is closed: it can be deleted, and it holds its text.
    EXPECT_EQ(kMark + Utf16(L"1"), ReadFileBytes(first));
    EXPECT_TRUE(DeleteFileW(first.c_str()));
    sink->Close();
    EXPECT_EQ(kMark + Utf16(L"2"), ReadFileBytes(second));
}

TEST_F(SinkTest, ReopenAfterCloseAppendsWithoutASecondMark) {
    Sink sink = MakeSink();
    std::wstring path = File(L"again.log");
    ASSERT_EQ(1, sink->Open(path.c_str()));
    sink->Write(L"a");
    EXPECT_NE(0, sink->Close());
    EXPECT_EQ(0, sink->FileHandle);
    EXPECT_EQ(1, sink->Close());
    EXPECT_EQ(0, sink->Write(L"lost"));
    ASSERT_EQ(1, sink->Open(path.c_str()));
    sink->Write(L"b");
    sink->Close();
    EXPECT_EQ(kMark + Utf16(L"ab"), ReadFileBytes(path));
}

TEST_F(SinkTest, EmptyOrNullNameFailsWithoutMessage) {
    Sink sink = MakeSink();
    EXPECT_EQ(0, sink->Open(nullptr));
    EXPECT_EQ(0, sink->Open(L""));
    EXPECT_EQ(nullptr, sink->FileName);
    EXPECT_EQ(0, sink->Write(L"x"));
    EXPECT_EQ(0, g_boxes);
}

TEST_F(SinkTest, UnopenableLogShowsTheMessageOnceAndWritesNothing) {
    std::wstring drive = MissingDrive();
    ASSERT_FALSE(drive.empty());
    // A log that another program holds open without admitting writers, and
    // a log name that is a folder: both refuse the open for a reason other
    // than a missing path. (A read-only attribute does not stop a process
    // running as root under Wine, so it cannot stand for a read-only log.)
    std::wstring held = File(L"held.log");
    WriteLogText(held, L"HELD");
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    std::wstring folderName = File(L"folder.log");
    ASSERT_TRUE(CreateDirectoryW(folderName.c_str(), nullptr));
    struct Case {
        const char* what;
        std::wstring name;
    };
    for (const Case& c : {Case{"folder on a missing drive", drive + L"\\x\\y.log"},
                          Case{"file held without write sharing", held},
                          Case{"name of a folder", folderName}}) {
        SCOPED_TRACE(c.what);
        g_boxes = 0;
        Sink sink = MakeSink();
        EXPECT_EQ(0, sink->Open(c.name.c_str()));
        EXPECT_EQ(1, g_boxes);
        EXPECT_EQ(L"Error creating/opening the specified trace file", g_boxText);
        EXPECT_EQ(L"Error", g_boxCaption);
        EXPECT_EQ(0x1010u, g_boxFlags);
        EXPECT_EQ(0, sink->FileHandle);
        EXPECT_EQ(c.name, sink->FileName);
        EXPECT_EQ(0, sink->Write(L"x"));
        sink->Flush();
        EXPECT_EQ(1, g_boxes);
    }
    CloseHandle(holder);
    EXPECT_EQ(Utf16(L"HELD"), ReadFileBytes(held));
    // A sink whose open failed tries again on its next open.
    Sink sink = MakeSink();
    std::wstring later = File(L"later.log");
    EXPECT_EQ(0, sink->Open((drive + L"\\x\\y.log").c_str()));
    EXPECT_EQ(1, sink->Open(later.c_str()));
}

// A folder that admits no new file (no right to make one, a read-only
// medium): the open fails at once, with no round of tries meant for a log
// that another writer makes or rolls at that moment.
int g_creates = 0;
typedef HANDLE(WINAPI* CreateFileCall)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
CreateFileCall g_realCreateFile = nullptr;   // the import the hook replaced
HANDLE WINAPI RefuseNewFiles(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD attributes, HANDLE model) {
    ++g_creates;
    if (disposition == CREATE_NEW) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return g_realCreateFile(name, access, share, security, disposition, attributes, model);
}

TEST_F(SinkTest, FolderRefusingNewFilesFailsAtOnce) {
    IatHook refuse(GetModuleHandleW(nullptr), "KERNEL32.dll", "CreateFileW", reinterpret_cast<void*>(&RefuseNewFiles));
    ASSERT_TRUE(refuse.Installed());
    g_realCreateFile = reinterpret_cast<CreateFileCall>(refuse.Original());
    g_creates = 0;
    Sink sink = MakeSink();
    EXPECT_EQ(0, sink->Open(File(L"refused.log").c_str()));
    EXPECT_EQ(1, g_boxes);
    EXPECT_LE(g_creates, 2);
    EXPECT_FALSE(FileExists(File(L"refused.log")));
}

// Another writer making the log holds it from writers while it marks it; a
// sink that meets it then waits for it instead of reporting it unopenable.
TEST_F(SinkTest, LogHeldFromWritersForAMomentIsOpenedOnceFree) {
    std::wstring path = File(L"moment.log");
    WriteLogText(path, L"\xFEFF");
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    std::thread release([holder] {
        Sleep(100);
        CloseHandle(holder);
    });
    Sink sink = MakeSink();
    EXPECT_EQ(1, sink->Open(path.c_str()));
    release.join();
    EXPECT_EQ(0, g_boxes);
    sink->Write(L"after");
    sink->Close();
    EXPECT_EQ(kMark + Utf16(L"after"), ReadFileBytes(path));
}

TEST_F(SinkTest, LongNameIsCutTo259Characters) {
    // Components stay short enough for any file system; the cut falls inside
    // the last one.
    std::wstring name = folder_.Path();
    while (name.size() < 200) name += L"\\" + std::wstring(40, L'd');
    name += L"\\" + std::wstring(300 - name.size() - 1, L'f');
    ASSERT_EQ(300u, name.size());
    Sink sink = MakeSink();
    EXPECT_EQ(1, sink->Open(name.c_str()));
    EXPECT_EQ(name.substr(0, 259), sink->FileName);
    EXPECT_TRUE(FileExists(name.substr(0, 259)));
}

TEST_F(SinkTest, WriteAcceptsEmptyTextAndRefusesNull) {
    Sink sink = MakeSink();
    std::wstring path = File(L"w.log");
    ASSERT_EQ(1, sink->Open(path.c_str()));
    EXPECT_NE(0, sink->Write(L""));
    EXPECT_EQ(0, sink->Write(nullptr));
    sink->Close();
    EXPECT_EQ(kMark, ReadFileBytes(path));
}

TEST_F(SinkTest, GatheredTextReachesTheFileInWriteOrder) {
    // Pieces of every size, including one larger than the sink's buffer and
    // several that cross its end, must come out exactly as written.
    Sink sink = MakeSink();
    std::wstring path = File(L"order.log");
    ASSERT_EQ(1, sink->Open(path.c_str()));
    std::wstring expected;
    for (int i = 0; i < 300; ++i) {
        std::wstring piece = L"\r\n(" + std::to_wstring(i) + L"): " + std::wstring(i % 37, wchar_t(L'a' + i % 26));
        if (i == 150) piece = std::wstring(QxSinkBufferChars + 100, L'#');
        sink->Write(piece.c_str());
        expected += piece;
        if (i == 200) {
            sink->Flush();  // what is flushed is in the file at once
            EXPECT_EQ(kMark + Utf16(expected), ReadFileBytes(path));
        }
    }
    sink->Close();
    EXPECT_EQ(kMark + Utf16(expected), ReadFileBytes(path));
}

struct Mode {
    const char* what;
    bool locked;
};
const Mode kModes[] = {{"shared end", false}, {"locked", true}};

TEST_F(SinkTest, SinksSharingALogAppendAfterEachOther) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        std::wstring path = File(m.locked ? L"shared-locked.log" : L"shared.log");
        Sink one = OpenSink(path, m.locked), two = OpenSink(path, m.locked);
        one->Write(L"a");
        one->Flush();
        two->Write(L"bb");
        two->Flush();
        one->Write(L"ccc");
        one->Flush();
        EXPECT_EQ(kMark + Utf16(L"abbccc"), ReadFileBytes(path));
    }
}

// Text that continues a line stays on that line while nobody else has
// appended; after another writer's text it begins a fresh line of its own
// connection, and so does a continuation of a line that is not known to be
// the sink's.
TEST_F(SinkTest, ContinuationAfterAnotherWritersTextStartsAFreshLine) {
    const std::wstring big(QxSinkBufferChars + 10, L'#');
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::wstring>> runs;   // sink (0: A, 1: B) and the text of one flush
        std::wstring expected;
    };
    const Case cases[] = {
        {"nobody in between", {{0, L"\r\n(A): x"}, {0, L" (1 MS)"}}, L"\r\n(A): x (1 MS)"},
        {"another line in between",
         {{0, L"\r\n(A): x"}, {1, L"\r\n(B): y"}, {0, L" (1 MS)\r\n(A): z"}, {1, L" (2 MS)"}},
         L"\r\n(A): x\r\n(B): y\r\n(A):  (1 MS)\r\n(A): z\r\n(B):  (2 MS)"},
        {"first text of a sink", {{0, L" (1 MS)"}}, L"\r\n(A):  (1 MS)"},
        {"line end split over two pieces", {{0, L"\r\n(A): x"}, {1, L"\r"}, {1, L"\n(B): y"}},
         L"\r\n(A): x\r\n(B): y"},
        {"continuation larger than the buffer", {{0, L"\r\n(A): x"}, {1, L"\r\n(B): y"}, {0, big}},
         L"\r\n(A): x\r\n(B): y\r\n(A): " + big},
    };
    int file = 0;
    for (const Mode& m : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ": " + c.what);
            std::wstring path = File(L"fresh" + std::to_wstring(++file) + L".log");
            Sink sinks[2] = {OpenSink(path, m.locked, L"\r\n(A): "), OpenSink(path, m.locked, L"\r\n(B): ")};
            for (const auto& run : c.runs) {
                sinks[run.first]->Write(run.second.c_str());
                // A piece split over two writes stays one run.
                if (run.second != L"\r") sinks[run.first]->Flush();
            }
            EXPECT_EQ(kMark + Utf16(c.expected), ReadFileBytes(path));
            if (taken_) CloseHandle(taken_);
            taken_ = nullptr;
        }
    }
}

// A full disk loses the text of the writes that failed, whole: no part of
// it stays readable, later text lands where the lost text would have been,
// and a line whose beginning was lost is continued on a fresh line.
TEST_F(SinkTest, FailedDiskWriteIsDroppedAndTheTraceGoesOn) {
    LogWriteHook lookup(GetModuleHandleW(nullptr), &FullDiskNtWrite);
    IatHook write(GetModuleHandleW(nullptr), "KERNEL32.dll", "WriteFile", reinterpret_cast<void*>(&FullDiskWriteFile));
    ASSERT_TRUE(lookup.Installed());
    ASSERT_TRUE(write.Installed());
    g_realWriteFile = reinterpret_cast<PlainWrite>(write.Original());
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        std::wstring path = File(m.locked ? L"full-locked.log" : L"full.log");
        Sink sink = OpenSink(path, m.locked, L"\r\n(A): ");
        sink->Write(L"\r\n(A): kept");
        sink->Flush();
        // Room for 100 more bytes: more than the text that follows once
        // there is room again, less than the text that is lost.
        g_limit = int64_t(ReadFileBytes(path).size()) + 100;
        g_full = true;
        EXPECT_NE(0, sink->Write((L"\r\n(A): dropped" + std::wstring(100, L'd')).c_str()));
        sink->Flush();
        EXPECT_NE(0, sink->Write(std::wstring(QxSinkBufferChars + 1, L'x').c_str()));
        g_full = false;
        sink->Write(L" (1 MS)\r\n(A): again");
        sink->Close();
        const std::string expected = kMark + Utf16(L"\r\n(A): kept\r\n(A):  (1 MS)\r\n(A): again");
        const std::string bytes = ReadFileBytes(path);
        ASSERT_GE(bytes.size(), expected.size());
        EXPECT_EQ(expected, bytes.substr(0, expected.size()));
        // What reached the disk of the lost text is NUL now; under the lock
        // the file is cut back instead.
        const std::string rest = bytes.substr(expected.size());
        EXPECT_EQ(std::string(rest.size(), '\0'), rest);
        if (m.locked) {
            EXPECT_EQ(0u, rest.size());
        }
        if (taken_) CloseHandle(taken_);
        taken_ = nullptr;
    }
    EXPECT_EQ(0, g_boxes);
}

TEST_F(SinkTest, OutOfHeapGivesNoSinkAndNoName) {
    Sink sink = MakeSink();
    {
        IatHook heap(GetModuleHandleW(nullptr), "QXSHR.dll", "HostAlloc", reinterpret_cast<void*>(&NoHeap), 961);
        ASSERT_TRUE(heap.Installed());
        EXPECT_EQ(nullptr, new CQX_DBTraceOutputFile(nullptr));
        EXPECT_EQ(0, sink->Open(File(L"x.log").c_str()));
    }
    EXPECT_EQ(nullptr, sink->FileName);
    EXPECT_EQ(0, g_boxes);
    EXPECT_EQ(1, sink->Open(File(L"x.log").c_str()));
}

}  // namespace
