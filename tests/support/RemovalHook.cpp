// The removal hook: a removed file keeps its name in the folder it is moved to.
#include "tests/support/RemovalHook.h"

namespace {

std::wstring g_removedFolder;

BOOL WINAPI MoveAside(const wchar_t* name) {
    std::wstring path = name;
    return MoveFileW(name, (g_removedFolder + path.substr(path.rfind(L'\\'))).c_str());
}

}  // namespace

MoveAsideRemovals::MoveAsideRemovals(HMODULE module, const std::wstring& folder)
    : hook_(module, "KERNEL32.dll", "DeleteFileW", reinterpret_cast<void*>(&MoveAside)) {
    CreateDirectoryW(folder.c_str(), nullptr);
    g_removedFolder = folder;
}
