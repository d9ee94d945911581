// A block's trace context from its first request to its shutdown: creation,
// forwarding, destruction after 219, the options dialog rules at opening, and
// a secondary connection taking its parent's on/off state. Relies on the
// traced-connection harness and an import hook of QXSHR's dialog call.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include "qxtra/output/TraceOutput.h"
#include "tests/context/ContextTestSupport.h"
#include "tests/support/LogSet.h"

namespace {

TEST(ContextLifecycle, WholeConnectionForwardsEveryRequestAndLeavesNothing) {
    TraceHarness h;
    const MemoryCounts before;
    std::vector<RequestBlock*> seen;
    h.OnDriver([&](RequestBlock& b) { seen.push_back(&b); });

    EXPECT_EQ(0, h.Request(1));
    TraceContext* first = h.Context();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(&h.Block(), first->Block);
    EXPECT_EQ(0, h.Request(21));
    EXPECT_EQ(first, h.Context());
    EXPECT_EQ(0, h.Request(219));
    EXPECT_EQ(nullptr, h.Context());
    EXPECT_EQ(before, MemoryCounts());

    // The block starts afresh: a new context, bound again.
    EXPECT_EQ(0, h.Request(6));
    EXPECT_NE(nullptr, h.Context());
    EXPECT_EQ(0, h.Request(219));
    EXPECT_EQ(nullptr, h.Context());
    EXPECT_EQ(before, MemoryCounts());

    EXPECT_EQ((std::vector<uint32_t>{1, 21, 219, 6, 219}), h.DriverCalls());
    for (RequestBlock* b : seen) EXPECT_EQ(&h.Block(), b);
}

TEST(ContextLifecycle, FirstRequestShutdownCreatesNothingAndReachesNoDriver) {
    TraceHarness h;
    h.Block().Command = 219;
    auto copy = std::make_unique<RequestBlock>(h.Block());
    const MemoryCounts before;

    EXPECT_EQ(0, h.Request(219));
    EXPECT_EQ(0, std::memcmp(copy.get(), &h.Block(), sizeof(RequestBlock)));
    EXPECT_TRUE(h.DriverCalls().empty());
    EXPECT_EQ(before, MemoryCounts());
    EXPECT_FALSE(FileExists(h.LogPath()));
}

TEST(ContextLifecycle, DispatcherAnswersZeroWhateverTheDriverReports) {
    TraceHarness h;
    for (int32_t code : {-1, 1, 2, 3, 999, 0x7fffffff}) {
        h.OnDriver([code](RequestBlock& b) {
            b.ReturnCode = code;
            b.DbErrorCode = -code;
        });
        EXPECT_EQ(0, h.Request(5)) << code;
        EXPECT_EQ(code, h.Block().ReturnCode);
    }
}

TEST(ContextLifecycle, NothingThrownByTheDriverReachesTheHost) {
    TraceHarness h;
    const MemoryCounts before;
    h.OnDriver([](RequestBlock&) { throw std::runtime_error("driver failure"); });
    EXPECT_EQ(0, h.Request(1));
    EXPECT_NE(nullptr, h.Context());
    // Thrown on shutdown: the context still ends, and the block starts afresh.
    EXPECT_EQ(0, h.Request(219));
    EXPECT_EQ(nullptr, h.Context());
    EXPECT_EQ(before, MemoryCounts());
    h.OnDriver(nullptr);
    EXPECT_EQ(0, h.Request(1));
    EXPECT_EQ(2u, CountOf(h.Log(), kBanner));
    EXPECT_EQ(0, h.Request(219));
    EXPECT_EQ(nullptr, h.Context());
    EXPECT_EQ((std::vector<uint32_t>{1, 219, 1, 219}), h.DriverCalls());
}

TEST(ContextLifecycle, AbsentTextsOfTheBlockAreSkipped) {
    // Every text pointer of the block null, through requests that read them.
    TraceHarness h;
    h.SetOption(L"ShowDBINames", 1);
    for (uint32_t command : {3u, 21u, 8u, 64u, 84u, 120u, 121u, 111u, 241u, 248u, 224u, 170u, 23u, 219u})
        EXPECT_EQ(0, h.Request(command)) << command;
    EXPECT_EQ(nullptr, h.Context());
    EXPECT_EQ(14u, h.DriverCalls().size());
}

// QXTRA.dll's heap as the test lets it be: every allocation fails, or only
// those of one size.
typedef void* (*HeapAlloc_t)(size_t);
HeapAlloc_t g_realAlloc = nullptr;
bool g_heapEmpty = false;
size_t g_refusedSize = 0;
void* RefusingAlloc(size_t bytes) {
    if (g_heapEmpty || bytes == g_refusedSize) return nullptr;
    return g_realAlloc(bytes);
}

TEST(ContextLifecycle, HeapFailuresLeaveTheHostAnsweredAndNothingBehind) {
    TraceHarness h;
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);
    const MemoryCounts before;
    IatHook heap(TraceHarness::TraceModule(), "QXSHR.dll", "HostAlloc", reinterpret_cast<void*>(&RefusingAlloc), 961);
    ASSERT_TRUE(heap.Installed());
    g_realAlloc = reinterpret_cast<HeapAlloc_t>(heap.Original());

    // No context to be had: the request goes nowhere and the block stays as it was.
    g_heapEmpty = true;
    h.Block().Command = 1;
    auto copy = std::make_unique<RequestBlock>(h.Block());
    EXPECT_EQ(0, h.Request(1));
    EXPECT_EQ(nullptr, h.Context());
    EXPECT_EQ(0, std::memcmp(copy.get(), &h.Block(), sizeof(RequestBlock)));
    EXPECT_TRUE(h.DriverCalls().empty());
    g_heapEmpty = false;

    // No sink: the connection is bound and every request reaches the driver,
    // with nothing written anywhere, a DBParm change switching output included.
    g_refusedSize = sizeof(CQX_DBTraceOutputFile);
    EXPECT_EQ(0, h.Request(1));
    ASSERT_NE(nullptr, h.Context());
    EXPECT_EQ(nullptr, h.Context()->Output);
    h.Block().DbParmText = L"QXTrace=0";
    h.Request(170);
    h.Block().DbParmText = L"QXTrace=1";
    h.Request(170);
    EXPECT_EQ(0u, h.Context()->OutputEnabled);
    h.Request(38);
    h.Request(219);
    g_refusedSize = 0;
    EXPECT_EQ(nullptr, h.Context());
    EXPECT_EQ((std::vector<uint32_t>{1, 170, 170, 38, 219}), h.DriverCalls());
    EXPECT_FALSE(FileExists(h.LogPath()));
    EXPECT_EQ(before, MemoryCounts());
}

// What the options dialog call received, through QXSHR's DialogBoxParamW.
struct DialogCall {
    int Count = 0;
    LPCWSTR Template = nullptr;
    HWND Owner = reinterpret_cast<HWND>(1);
    LPARAM Parameter = 0;
    TraceContext* SlotDuringDialog = nullptr;
    INT_PTR Answer = 1;
};
DialogCall g_dialog;
RequestBlock* g_dialogBlock = nullptr;

INT_PTR WINAPI FakeDialogBox(HINSTANCE, LPCWSTR name, HWND owner, DLGPROC, LPARAM parameter) {
    ++g_dialog.Count;
    g_dialog.Template = name;
    g_dialog.Owner = owner;
    g_dialog.Parameter = parameter;
    g_dialog.SlotDuringDialog = g_dialogBlock ? g_dialogBlock->TraceContextSlot : nullptr;
    return g_dialog.Answer;
}

// Lets the harness's connection show dialogs, answered by FakeDialogBox
// while this lives; the record of calls starts afresh.
class FakeDialogs {
public:
    explicit FakeDialogs(TraceHarness& h, int32_t suppressed = 0)
        : hook_(GetModuleHandleW(L"QXSHR.dll"), "USER32.dll", "DialogBoxParamW",
                reinterpret_cast<void*>(&FakeDialogBox)) {
        h.Settings().DialogsSuppressed = suppressed;
        h.ApplySettings();
        g_dialog = DialogCall();
    }
    bool Installed() const { return hook_.Installed(); }

private:
    IatHook hook_;
};

struct DialogCase {
    uint32_t Command;
    DWORD ShowDialog;
    int32_t Suppressed;
    bool Shown;
};

std::string DialogCaseName(const DialogCase& c) {
    return "Command" + std::to_string(c.Command) + (c.ShowDialog ? "" : "NoShowDialog") +
           (c.Suppressed ? "Suppressed" : "") + (c.Shown ? "Shown" : "NotShown");
}
void PrintTo(const DialogCase& c, std::ostream* out) { *out << DialogCaseName(c); }

class OpeningDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(OpeningDialog, ShownOnlyWhenWantedAllowedAndNotAConnectionOfItsOwn) {
    const DialogCase& c = GetParam();
    TraceHarness h;
    FakeDialogs dialogs(h, c.Suppressed);
    ASSERT_TRUE(dialogs.Installed());
    h.SetOption(L"ShowDialog", c.ShowDialog);
    g_dialogBlock = &h.Block();

    h.Request(c.Command);
    g_dialogBlock = nullptr;

    EXPECT_EQ(c.Shown ? 1 : 0, g_dialog.Count);
    ASSERT_NE(nullptr, h.Context());
    EXPECT_EQ((std::vector<uint32_t>{c.Command}), h.DriverCalls());
    if (c.Shown) {
        EXPECT_EQ(MAKEINTRESOURCEW(101), g_dialog.Template);
        EXPECT_EQ(nullptr, g_dialog.Owner);
        EXPECT_EQ(reinterpret_cast<LPARAM>(h.Context()), g_dialog.Parameter);
        // The block already refers to its context while the dialog is up.
        EXPECT_EQ(h.Context(), g_dialog.SlotDuringDialog);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpeningDialog,
                         ::testing::Values(DialogCase{1, 1, 0, true}, DialogCase{3, 7, 0, true},
                                           DialogCase{116, 1, 0, false}, DialogCase{52, 1, 0, false},
                                           DialogCase{113, 1, 0, false}, DialogCase{229, 1, 0, false},
                                           DialogCase{277, 1, 0, false}, DialogCase{278, 1, 0, false},
                                           DialogCase{26, 1, 0, false}, DialogCase{1, 0, 0, false},
                                           DialogCase{1, 1, 1, false}),
                         [](const ::testing::TestParamInfo<DialogCase>& info) { return DialogCaseName(info.param); });

TEST(ContextLifecycle, DialogAnsweringZeroDiscardsTheContextWithoutAnError) {
    TraceHarness h;
    FakeDialogs dialogs(h);
    ASSERT_TRUE(dialogs.Installed());
    g_dialog.Answer = 0;
    const MemoryCounts before;

    EXPECT_EQ(0, h.Request(1));
    EXPECT_EQ(1, g_dialog.Count);
    EXPECT_EQ(nullptr, h.Context());
    EXPECT_TRUE(h.DriverCalls().empty());
    EXPECT_EQ(0, h.Block().ReturnCode);
    EXPECT_EQ(0, h.Block().DbErrorCode);
    EXPECT_EQ(L'\0', h.Block().MessageText[0]);
    EXPECT_EQ(before, MemoryCounts());

    // The next request opens again and asks again.
    g_dialog.Answer = 1;
    h.Request(1);
    EXPECT_EQ(2, g_dialog.Count);
    EXPECT_NE(nullptr, h.Context());
}

// The dialog comes before the binding, so a driver that cannot be bound
// is still asked about first, and then answered with the error.
TEST(ContextLifecycle, DialogIsShownBeforeABindingThatFails) {
    TraceHarness h(L"TRACE nosuch");
    FakeDialogs dialogs(h);
    ASSERT_TRUE(dialogs.Installed());

    EXPECT_EQ(0, h.Request(1));
    EXPECT_EQ(1, g_dialog.Count);
    EXPECT_EQ(nullptr, h.Context());
    EXPECT_EQ(999, h.Block().ReturnCode);
    EXPECT_TRUE(h.DriverCalls().empty());
}

// A secondary connection of the harness's block.
class ChildBlock {
public:
    ChildBlock(RequestBlock* parent, const wchar_t* dbParm) : block_(new RequestBlock{}) {
        lstrcpynW(block_->DbmsText, L"TRACE MOCK", 128);
        block_->MemoryPool = QxshrPoolCreate();
        block_->ParentBlock = parent;
        block_->DbParmText = dbParm;
    }
    ~ChildBlock() {
        if (block_->TraceContextSlot) Dispatch(block_.get(), 219);
        QxshrPoolDestroy(block_->MemoryPool);
    }
    RequestBlock* Block() { return block_.get(); }

private:
    std::unique_ptr<RequestBlock> block_;
};

size_t Count(const std::wstring& text, const std::wstring& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct ParentCase {
    const char* Name;
    bool ParentHasContext;
    const wchar_t* ParentDbParm;
    const wchar_t* ChildDbParm;
    uint32_t ChildOutputEnabled;
    bool ChildWritesToLog;   // its sink was opened, and output is on
};

void PrintTo(const ParentCase& c, std::ostream* out) { *out << c.Name; }

class SecondaryConnection : public ::testing::TestWithParam<ParentCase> {};

TEST_P(SecondaryConnection, WritesNoBannerAndFollowsTheParent) {
    const ParentCase& c = GetParam();
    TraceHarness h;
    h.SetOption(L"Timing", 0);
    h.SetOption(L"SumTiming", 0);
    h.Block().DbParmText = c.ParentDbParm;
    if (c.ParentHasContext) h.Request(1);
    const std::wstring parentLog = h.Log();

    ChildBlock child(&h.Block(), c.ChildDbParm);
    EXPECT_EQ(0, Dispatch(child.Block(), 1));
    TraceContext* context = child.Block()->TraceContextSlot;
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(c.ChildOutputEnabled, context->OutputEnabled);

    const std::wstring log = h.Log();
    ASSERT_EQ(0u, log.compare(0, parentLog.size(), parentLog)) << Narrow(log);
    const std::wstring added = log.substr(parentLog.size());
    EXPECT_EQ(0u, Count(added, L"/*---")) << Narrow(added);
    if (c.ChildWritesToLog)
        EXPECT_EQ(L"\r\n" + PrefixOf(child.Block()) + L"COMMIT:", added);
    else
        EXPECT_EQ(L"", added);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondaryConnection,
    ::testing::Values(ParentCase{"ParentOnChildOn", true, nullptr, nullptr, 1, true},
                      // Output comes from the parent, but the sink was never opened.
                      ParentCase{"ParentOnChildOff", true, nullptr, L"QXTrace=0", 1, false},
                      // The sink is open, but the parent keeps the child quiet.
                      ParentCase{"ParentOffChildOn", true, L"QXTrace=0", L"QXTrace=1", 0, false},
                      // A parent without a context leaves the child its own switch.
                      ParentCase{"ParentWithoutContextChildOff", false, nullptr, L"QXTrace=0", 0, false},
                      ParentCase{"ParentWithoutContextChildOn", false, nullptr, nullptr, 1, true}),
    [](const ::testing::TestParamInfo<ParentCase>& info) { return std::string(info.param.Name); });

}  // namespace
