// The dialog templates and strings as they are built into QXTRA.dll: every
// control of the options and help dialogs (id, class, the style bits a user
// notices, rectangle, text), the dialogs' titles, sizes, frames and fonts, and
// the texts of the strings the dialogs show. Relies on QXTRA.dll next to the
// test program.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>
#include "qxtra/config/resource.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceHarness.h"

namespace {

// Predefined window classes of a dialog item, by atom.
constexpr uint16_t kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;

struct ItemTemplate {
    int32_t id;
    uint16_t classAtom;
    DWORD style;
    RECT rect;  // x, y, width, height in dialog units
    std::wstring text;
};

struct DialogTemplate {
    DWORD style = 0;
    RECT rect{};
    std::wstring title;
    uint16_t pointSize = 0;
    std::wstring font;
    std::vector<ItemTemplate> items;
};

// Reads a DLGTEMPLATEEX: the header, then each item on a 4-byte boundary.
class TemplateReader {
public:
    explicit TemplateReader(const BYTE* data) : base_(data), at_(data) {}
    uint16_t Word() { uint16_t v; memcpy(&v, at_, 2); at_ += 2; return v; }
    uint32_t Dword() { uint32_t v; memcpy(&v, at_, 4); at_ += 4; return v; }
    std::wstring Text() {
        std::wstring text;
        for (uint16_t c; (c = Word()) != 0;) text += wchar_t(c);
        return text;
    }
    // A name-or-ordinal field: 0xFFFF and an atom, or a text (atom 0).
    uint16_t Ordinal(std::wstring* text) {
        uint16_t first;
        memcpy(&first, at_, 2);
        if (first == 0xFFFF) { Word(); return Word(); }
        std::wstring t = Text();
        if (text) *text = t;
        return 0;
    }
    RECT Rect() {
        LONG x = int16_t(Word()), y = int16_t(Word()), cx = int16_t(Word()), cy = int16_t(Word());
        return RECT{x, y, cx, cy};
    }
    void AlignDword() { at_ = base_ + ((at_ - base_ + 3) & ~size_t(3)); }
    void Skip(size_t bytes) { at_ += bytes; }

private:
    const BYTE* base_;
    const BYTE* at_;
};

DialogTemplate LoadDialogTemplate(int id) {
    DialogTemplate dialog;
    HMODULE module = TraceHarness::TraceModule();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (!found) return dialog;
    TemplateReader in(static_cast<const BYTE*>(LockResource(LoadResource(module, found))));
    EXPECT_EQ(in.Word(), 1);       // dlgVer
    EXPECT_EQ(in.Word(), 0xFFFF);  // an extended template
    in.Dword();                    // help id
    in.Dword();                    // extended style
    dialog.style = in.Dword();
    uint16_t count = in.Word();
    dialog.rect = in.Rect();
    in.Ordinal(nullptr);  // menu
    in.Ordinal(nullptr);  // class
    dialog.title = in.Text();
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = in.Word();
        in.Word();  // weight
        in.Skip(2); // italic, character set
        dialog.font = in.Text();
    }
    for (uint16_t i = 0; i < count; ++i) {
        in.AlignDword();
        ItemTemplate item;
        in.Dword();  // help id
        in.Dword();  // extended style
        item.style = in.Dword();
        item.rect = in.Rect();
        item.id = int32_t(in.Dword());
        item.classAtom = in.Ordinal(nullptr);
        in.Ordinal(&item.text);
        in.Skip(in.Word());  // creation data
        dialog.items.push_back(item);
    }
    return dialog;
}

// What a control must be: its kind (the low style bits of a button or a
// static), the further bits it must carry and those it must not.
struct ExpectedItem {
    int32_t id;
    uint16_t classAtom;
    DWORD kind;
    DWORD required;
    DWORD forbidden;
    RECT rect;
    const wchar_t* text;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

const ExpectedItem kOptionsItems[] = {
    {IDC_OK, kButton, BS_DEFPUSHBUTTON, kChild | WS_TABSTOP, 0, {83, 147, 50, 14}, L"OK"},
    {IDC_HELPBUTTON, kButton, BS_PUSHBUTTON, kChild | WS_TABSTOP, 0, {180, 147, 50, 14}, L"Help"},
    {IDC_ENABLED_TEXT, kStatic, SS_LEFT, kChild, 0, {23, 14, 149, 8}, L"Database trace is enabled"},
    // The path line shows "&" in a file name as it is.
    {-1, kStatic, SS_LEFT, kChild | SS_NOPREFIX, 0, {23, 25, 264, 8}, L""},
    {IDC_LOGNAME_LABEL, kStatic, SS_LEFT, kChild, 0, {26, 59, 64, 8}, L"Log File Name:"},
    {IDC_LOGNAME, kEdit, ES_LEFT, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
     ES_MULTILINE | ES_READONLY, {92, 55, 184, 14}, L""},
    {IDC_SHOWBINDINGS, kButton, BS_AUTOCHECKBOX, kChild | WS_TABSTOP, 0, {24, 80, 79, 10},
     L"Show bind variables"},
    {IDC_FETCHBUFFERS, kButton, BS_AUTOCHECKBOX, kChild | WS_TABSTOP, 0, {24, 95, 77, 10},
     L"Show fetch buffers"},
    {IDC_SHOWDBINAMES, kButton, BS_AUTOCHECKBOX, kChild | WS_TABSTOP, 0, {23, 111, 69, 10},
     L"Show DBI names"},
    {IDC_TIMING, kButton, BS_AUTOCHECKBOX, kChild | WS_TABSTOP, 0, {143, 80, 118, 10},
     L"Show time to implement request"},
    {IDC_SUMTIMING, kButton, BS_AUTOCHECKBOX, kChild | WS_TABSTOP, 0, {143, 96, 85, 10},
     L"Show cumulative time"},
    {-1, kButton, BS_GROUPBOX, kChild, 0, {7, 44, 286, 87}, L"Configuration Options"},
};

const ExpectedItem kHelpItems[] = {
    {IDC_OK, kButton, BS_DEFPUSHBUTTON, kChild | WS_TABSTOP, 0, {98, 188, 50, 14}, L"OK"},
    {IDC_HELPTEXT, kEdit, ES_LEFT,
     kChild | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0,
     {6, 7, 251, 178}, L""},
};

// The low four bits of a button's style name its kind; a static's kind is
// in the low five bits; an edit's alignment in the low two.
DWORD KindOf(uint16_t classAtom, DWORD style) {
    if (classAtom == kButton) return style & BS_TYPEMASK;
    if (classAtom == kStatic) return style & SS_TYPEMASK;
    return style & (ES_CENTER | ES_RIGHT);
}

void ExpectItems(const DialogTemplate& dialog, const ExpectedItem* expected, size_t count) {
    ASSERT_EQ(dialog.items.size(), count);
    for (size_t i = 0; i < count; ++i) {
        const ItemTemplate& item = dialog.items[i];
        const ExpectedItem& want = expected[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " (id " << want.id << ")");
        EXPECT_EQ(item.id, want.id);
        EXPECT_EQ(item.classAtom, want.classAtom);
        EXPECT_EQ(KindOf(item.classAtom, item.style), want.kind);
        EXPECT_EQ(item.style & want.required, want.required);
        EXPECT_EQ(item.style & want.forbidden, 0u);
        EXPECT_EQ(item.rect.left, want.rect.left);
        EXPECT_EQ(item.rect.top, want.rect.top);
        EXPECT_EQ(item.rect.right, want.rect.right);
        EXPECT_EQ(item.rect.bottom, want.rect.bottom);
        EXPECT_EQ(Narrow(item.text), Narrow(want.text));
    }
}

// A pop-up with a caption and a modal frame, and no system menu, so that it
// has no close box: OK is the way out.
void ExpectFrame(const DialogTemplate& dialog, const wchar_t* title, LONG cx, LONG cy) {
    EXPECT_EQ(Narrow(dialog.title), Narrow(title));
    EXPECT_EQ(dialog.style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME),
              DWORD(WS_POPUP | WS_CAPTION | DS_MODALFRAME));
    EXPECT_EQ(dialog.style & WS_SYSMENU, 0u);
    EXPECT_EQ(dialog.rect.right, cx);
    EXPECT_EQ(dialog.rect.bottom, cy);
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(Narrow(dialog.font), "MS Shell Dlg");
}

TEST(DialogTemplates, OptionsDialogHasItsControlsInTemplateOrder) {
    DialogTemplate dialog = LoadDialogTemplate(IDD_OPTIONS);
    ExpectFrame(dialog, L"Database Trace", 300, 178);
    ExpectItems(dialog, kOptionsItems, std::size(kOptionsItems));
}

TEST(DialogTemplates, HelpDialogHasItsControls) {
    DialogTemplate dialog = LoadDialogTemplate(IDD_HELP);
    ExpectFrame(dialog, L"Help for Database Trace", 264, 209);
    ExpectItems(dialog, kHelpItems, std::size(kHelpItems));
}

std::wstring ModuleString(UINT id) {
    wchar_t text[2000];
    int n = LoadStringW(TraceHarness::TraceModule(), id, text, 2000);
    return std::wstring(text, n > 0 ? size_t(n) : 0);
}

// The texts exactly as a user reads them; the resource compiler's escapes
// (the line breaks, the backslash that opens string 107) must come out as
// these characters.
TEST(DialogTemplates, StringsHoldTheDialogTexts) {
    const std::wstring gap = L"\r\n\r\n";
    EXPECT_EQ(Narrow(ModuleString(IDS_OUTPUT_WRITTEN_TO)), "Output will be written to ");
    EXPECT_EQ(Narrow(ModuleString(IDS_HELP_TEXT_1)),
              Narrow(L"Log File Name: File where trace output is written." + gap +
                     L"Show Bind Variables: Select to include metadata about result set columns "
                     L"obtained from the database and to add binding information used to declare "
                     L"fetch buffers for database retrieval." + gap +
                     L"Show Fetch Buffers: Select to include data values returned by each Fetch "
                     L"Next command." + gap +
                     L"Show DBI Names: Select to include the internal name of the DBI command type "
                     L"being issued." + gap +
                     L"Show Time to Implement Request: Select to include the number of milliseconds "
                     L"needed to perform the DBI command. The interval begins when the trace DLL "
                     L"invokes the database driver DLL to perform the command and ends when control "
                     L"is returned to the trace DLL." + gap +
                     L"Show Cumulative Time: Select to include the cumulative time of each DBI "
                     L"command issued since the database connection began." + gap +
                     L"Hiding This Dialog: To prevent this dialog from displaying, you can set the "
                     L"Windows Registry settings manually. Set '"));
    EXPECT_EQ(Narrow(ModuleString(IDS_HELP_TEXT_2)),
              Narrow(L"\\DBTrace ShowDialog to 0. The dialog will automatically be hidden when "
                     L"trace is called from an Quendrel component." + gap +
                     L"Controlling Trace Output In Your Application: You can disable tracing "
                     L"anytime in your application by coding SQLCA.DBParm='QXTrace=0'. Set "
                     L"QXTrace=1 to re-enable tracing from within your application."));
}

}  // namespace
