// The "Database Trace" options dialog (resource 101): shows where the log of
// a new connection goes, lets the user change the name and the five display
// switches, and on OK takes them into the trace context and stores them back
// into the profile file or the registry they came from.
// Relies on the module's resources (resource.h), the product key of
// TraceOptions.h, the bounded text helpers and QXSHR's dialog, work-area,
// string, registry-key and profile operations.
#include "qxtra/config/Dialogs.h"
#include "qxtra/config/TraceOptions.h"
#include "qxtra/config/resource.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {

// While the dialog is up the window carries its context under this name.
const wchar_t kContextProperty[] = L"QXDBTRA";

// The path line ("Output will be written to " and the name).
constexpr size_t kPathLineChars = 360;

// Registry access: all access on the product key, write on "DBTrace".
constexpr uint32_t kProductKeyAccess = 0xF003F;
constexpr uint32_t kSubKeyAccess = 0x20006;

// The five switches that have a check box, in the order the dialog shows
// them when it opens.
struct SwitchBox {
    int controlId;
    uint32_t TraceContext::*option;
};
const SwitchBox kSwitchBoxes[] = {
    {IDC_SHOWBINDINGS, &TraceContext::ShowBindings},
    {IDC_FETCHBUFFERS, &TraceContext::FetchBuffers},
    {IDC_TIMING, &TraceContext::Timing},
    {IDC_SUMTIMING, &TraceContext::SumTiming},
    {IDC_SHOWDBINAMES, &TraceContext::ShowDBINames},
};

void ShowOptions(const TraceContext* context, HWND dialog) {
    wchar_t line[kPathLineChars];
    if (LoadStringW(context->ModuleInstance, IDS_OUTPUT_WRITTEN_TO, line, int(kPathLineChars)) <= 0)
        line[0] = L'\0';
    size_t length = TextLength(line);
    if (length > 0 && line[length - 1] != L' ') AppendBounded(line, kPathLineChars, L" ");
    // A hosted provider may have given no name: the line and the field then
    // show none rather than anything left over.
    AppendBounded(line, kPathLineChars, context->LogFileName);
    // The first control with id -1 is the path line; the group box that
    // shares the id comes later in the template and keeps its caption.
    SetWindowTextW(GetDlgItem(dialog, -1), line);
    SetDlgItemTextW(dialog, IDC_LOGNAME, context->LogFileName ? context->LogFileName : L"");
    for (const SwitchBox& box : kSwitchBoxes)
        if (context->*box.option) CheckDlgButton(dialog, box.controlId, BST_CHECKED);
}

void PlaceOptionsDialog(HWND dialog) {
    RECT window{};
    GetWindowRect(dialog, &window);
    RECT work{};
    if (HostGetWorkArea(&window, &work) == 0 &&
        !SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        work.left = 0;
        work.top = 0;
        work.right = GetSystemMetrics(SM_CXSCREEN);
        work.bottom = GetSystemMetrics(SM_CYSCREEN);
    }
    POINT at = OptionsDialogPosition(work, window.right - window.left, window.bottom - window.top);
    SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void OpenHelp(const TraceContext* context, HWND dialog) {
    RECT window{};
    GetWindowRect(dialog, &window);
    HelpPlacement placement{context->ModuleInstance, int32_t(window.left), int32_t(window.top),
                            int32_t(window.right), int32_t(window.bottom), context->Block};
    HostDialogBox(context->ModuleInstance, IDD_HELP, dialog, LaunchHelpProc,
                  reinterpret_cast<LPARAM>(&placement));
}

const wchar_t* OnOff(uint32_t value) { return value ? L"1" : L"0"; }

void WriteProfileOptions(const TraceContext* context) {
    const wchar_t* section = L"DBTrace";
    ProfileWriteString(section, L"FetchBuffers", OnOff(context->FetchBuffers));
    ProfileWriteString(section, L"ShowBindings", OnOff(context->ShowBindings));
    ProfileWriteString(section, L"ShowDBINames", OnOff(context->ShowDBINames));
    ProfileWriteString(section, L"ShowDialog", OnOff(context->ShowDialog));
    ProfileWriteString(section, L"SumTiming", OnOff(context->SumTiming));
    ProfileWriteString(section, L"Timing", OnOff(context->Timing));
    const wchar_t* name = context->LogFileName;
    if (!name) return;  // no name to store: keep whatever the profile holds
    // The profile read places a relative name under LogDirectory, so the
    // part after that folder is what rebuilds the same path next time.
    const wchar_t* folder = context->LogDirectory;
    size_t folderLength = TextLength(folder);
    if (folderLength > 0 && EqualNoCase(name, folder, folderLength)) name += folderLength;
    ProfileWriteString(section, L"LogFileName", name);
}

// A HostString for the length of one registry call.
class ScopedHostString {
public:
    explicit ScopedHostString(const wchar_t* text) {
        if (HostStringCreate(text, &string_) < 0) string_ = nullptr;
    }
    ~ScopedHostString() {
        if (string_) string_->Release();
    }
    ScopedHostString(const ScopedHostString&) = delete;
    ScopedHostString& operator=(const ScopedHostString&) = delete;
    HostString* get() const { return string_; }

private:
    HostString* string_ = nullptr;
};

void WriteRegistryOptions(const TraceContext* context) {
    uint32_t flags = context->Block ? context->Block->ProductFlags : 0;
    ScopedHostString productPath(ProductKey(flags));
    ScopedHostString subKeyName(L"DBTrace");
    if (!productPath.get() || !subKeyName.get()) return;

    HostRegistryKey* productKey = nullptr;
    if (HostRegOpenKey(HKEY_CURRENT_USER, productPath.get(), kProductKeyAccess, &productKey) < 0 ||
        !productKey)
        return;
    HostRegistryKey* traceKey = nullptr;
    if (productKey->CreateSubKey(subKeyName.get(), kSubKeyAccess, &traceKey) < 0 || !traceKey) {
        productKey->Release();
        return;
    }

    if (context->LogFileName) {  // no name to store: keep whatever the key holds
        ScopedHostString valueName(L"LogFileName");
        ScopedHostString value(context->LogFileName);
        if (valueName.get() && value.get()) traceKey->SetStringValue(valueName.get(), value.get());
    }
    const struct {
        const wchar_t* name;
        uint32_t value;
    } numbers[] = {
        {L"ShowBindings", context->ShowBindings}, {L"Timing", context->Timing},
        {L"SumTiming", context->SumTiming},       {L"ShowDBINames", context->ShowDBINames},
        {L"FetchBuffers", context->FetchBuffers}, {L"ShowDialog", context->ShowDialog},
    };
    for (const auto& number : numbers) {
        ScopedHostString valueName(number.name);
        if (valueName.get()) traceKey->SetNumberValue(valueName.get(), int32_t(number.value));
    }
    traceKey->Release();
    productKey->Release();
}

}  // namespace

POINT OptionsDialogPosition(const RECT& workArea, int32_t w, int32_t h) {
    const int32_t L = workArea.left;
    const int32_t T = workArea.top;
    const int32_t W = workArea.right - workArea.left;
    const int32_t H = workArea.bottom - workArea.top;
    const bool shortDialog = h < H * 75 / 100;
    int32_t x = L - 180 + (W / 2 - w / 2);
    // Only on a monitor left of the primary one may the dialog start left
    // of the screen's origin.
    if (L >= 0 && x < 0) x = 0;
    const int32_t y = shortDialog ? T + (H / 3 - h / 4) : T + (H / 2 - h / 2);
    return POINT{x, y};
}

void ApplyOptionsDialog(TraceContext* context, HWND dialog) {
    wchar_t typed[QxPathChars];
    if (GetDlgItemTextW(dialog, IDC_LOGNAME, typed, int(QxPathChars)) <= 0) typed[0] = L'\0';
    // Taken as typed, with no folder rule: the sink opens exactly this name.
    // A context that had no name keeps none unless the user typed one.
    if (context->LogFileName || (typed[0] && EnsureLogFileName(context)))
        CopyBounded(context->LogFileName, QxPathChars, typed);

    for (const SwitchBox& box : kSwitchBoxes)
        context->*box.option = IsDlgButtonChecked(dialog, box.controlId) == BST_CHECKED ? 1 : 0;

    if (context->OptionsSource == 1)
        WriteProfileOptions(context);
    else
        WriteRegistryOptions(context);

    if (context->Timing == 0 && context->SumTiming == 0) {
        context->CounterFrequency = 0;
    } else {
        LARGE_INTEGER frequency;
        if (QueryPerformanceFrequency(&frequency)) context->CounterFrequency = frequency.QuadPart;
    }
}

extern "C" INT_PTR CALLBACK LaunchTraceProc(HWND window, UINT message, WPARAM first, LPARAM second) {
    auto* context = static_cast<TraceContext*>(GetPropW(window, kContextProperty));
    if (message == WM_INITDIALOG) {
        context = reinterpret_cast<TraceContext*>(second);
        SetPropW(window, kContextProperty, context);
        if (context) ShowOptions(context, window);
        PlaceOptionsDialog(window);
        return TRUE;
    }
    if (!context || message != WM_COMMAND) return FALSE;
    switch (LOWORD(first)) {
    case IDC_OK:
        ApplyOptionsDialog(context, window);
        RemovePropW(window, kContextProperty);
        EndDialog(window, 1);
        return FALSE;
    case IDC_HELPBUTTON:
        OpenHelp(context, window);
        return TRUE;
    default:
        // Cancel (the Escape key) included: OK is the only way out.
        return FALSE;
    }
}
