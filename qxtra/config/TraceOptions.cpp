// Which source the trace options come from (hosted provider, profile file,
// registry), and the small pieces every source shares: the product key, the
// default log folder and the context's log-name buffer. Relies on the host
// runtime for the hosted flag, the folders and the heap.
#include "qxtra/config/TraceOptions.h"

#include "qxtra/config/RegistryOptions.h"
#include "qxtra/host/HostApi.h"
#include "qxtra/host/WideText.h"

namespace {
constexpr uint32_t kKovarinFlags = 0x2 | 0x4;
constexpr uint32_t kTessellonFlag = 0x8;
constexpr int32_t kLocalAppDataFolder = 28;
}  // namespace

void ReadTraceOptions(TraceContext* context) {
    if (!context) return;
    if (HostIsHosted()) {
        // A hosted deployment reads its own provider only, even when that fails.
        ReadHostedOptions(context);
        return;
    }
    // Once a context has fallen back to the registry it stays there.
    if (context->OptionsSource != 0 && ReadProfileOptions(context)) {
        context->OptionsSource = 1;
        return;
    }
    context->OptionsSource = 0;
    ReadRegistryOptions(context);
}

const wchar_t* ProductKey(uint32_t productFlags) {
    if (productFlags & kKovarinFlags) return L"Software\\Halvane\\Kovarin\\25.0";
    if (productFlags & kTessellonFlag) return L"Software\\Halvane\\TessellonDesigner\\3.0";
    return L"Software\\Halvane\\Velmora\\25.0";
}

// Without either folder the buffer stays empty and the length is 0: a log
// name then stays relative to the current directory.
int32_t DefaultLogFolder(wchar_t* buffer) {
    buffer[0] = L'\0';
    int32_t length = HostGetInitPath(L"InitPath", buffer, int32_t(QxPathChars), 0);
    if (length <= 0) {
        buffer[0] = L'\0';
        length = HostGetFolderPath(kLocalAppDataFolder, buffer, int32_t(QxPathChars), 1, 1);
    }
    if (length <= 0) {
        buffer[0] = L'\0';
        return 0;
    }
    buffer[QxPathChars - 1] = L'\0';
    int32_t stored = int32_t(TextLength(buffer));
    return length < stored ? length : stored;
}

bool EnsureLogFileName(TraceContext* context) {
    if (context->LogFileName) return true;
    context->LogFileName = static_cast<wchar_t*>(HostAlloc(QxPathChars * sizeof(wchar_t)));
    if (!context->LogFileName) return false;
    context->LogFileName[0] = L'\0';
    return true;
}
