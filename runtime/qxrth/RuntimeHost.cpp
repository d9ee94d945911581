// qxrth.dll: the hosted configuration function "QX_RTGetTraWebConfig". It
// builds the array of variants that a hosted deployment's trace options come
// from, out of the configuration file described in RuntimeHostConfig.h.
// Relies on kernel32 for the file and on oleaut32 for the array.
#include <windows.h>
#include <oleauto.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "runtime/qxrth/RuntimeHostConfig.h"

namespace {

std::wstring ConfigPath() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(QXRTH_CONFIG_VARIABLE, buffer, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return buffer;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ConfigPath), &self);
    n = GetModuleFileNameW(self, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return QXRTH_CONFIG_FILE;
    std::wstring path(buffer, n);
    size_t slash = path.find_last_of(L"\\/");
    path.erase(slash == std::wstring::npos ? 0 : slash + 1);
    return path + QXRTH_CONFIG_FILE;
}

bool ReadLines(const std::wstring& path, std::vector<std::string>* lines) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    // An editor's UTF-8 byte-order mark is not part of the status line.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(line);
        start = end + 1;
    }
    return true;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

// One element line into a variant that the caller clears.
void ParseElement(const std::string& line, VARIANT* value) {
    VariantInit(value);
    size_t colon = line.find(':');
    std::string type = line.substr(0, colon);
    std::string text = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    if (type == "NULL") {
        value->vt = VT_NULL;
    } else if (type == "I4") {
        value->vt = VT_I4;
        value->lVal = LONG(strtol(text.c_str(), nullptr, 10));
    } else if (type == "I2") {
        value->vt = VT_I2;
        value->iVal = SHORT(strtol(text.c_str(), nullptr, 10));
    } else if (type == "R8") {
        value->vt = VT_R8;
        value->dblVal = strtod(text.c_str(), nullptr);
    } else if (type == "BOOL") {
        value->vt = VT_BOOL;
        value->boolVal = text == "true" ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (type == "BSTR") {
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(Widen(text).c_str());
    } else if (type == "NOBSTR") {
        value->vt = VT_BSTR;
        value->bstrVal = nullptr;
    } else if (type == "ERROR") {
        value->vt = VT_ERROR;
        // Error codes are mostly written in hexadecimal from 0x80000000 up,
        // beyond what a (32-bit) long takes.
        value->scode = SCODE(text[0] == '-' ? strtol(text.c_str(), nullptr, 0)
                                           : strtoul(text.c_str(), nullptr, 0));
    }
}

SAFEARRAY* BuildArray(const std::vector<std::string>& lines, bool longs) {
    ULONG count = ULONG(lines.size() - 1);
    SAFEARRAY* array = SafeArrayCreateVector(longs ? VT_I4 : VT_VARIANT, 0, count);
    if (!array) return nullptr;
    for (LONG index = 0; index < LONG(count); ++index) {
        VARIANT value;
        ParseElement(lines[size_t(index) + 1], &value);
        if (longs) {
            LONG number = 0;
            if (SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I4))) number = value.lVal;
            SafeArrayPutElement(array, &index, &number);
        } else {
            SafeArrayPutElement(array, &index, &value);
        }
        VariantClear(&value);
    }
    return array;
}

}  // namespace

// The buffer is the host's scratch space; this host has no use for it.
extern "C" HRESULT STDAPICALLTYPE QX_RTGetTraWebConfig(SAFEARRAY** array, void* /*buffer*/) {
    if (!array) return E_POINTER;
    *array = nullptr;
    std::vector<std::string> lines;
    if (!ReadLines(ConfigPath(), &lines) || lines.empty()) return E_FAIL;

    const std::string& head = lines[0];
    HRESULT status = HRESULT(strtoul(head.c_str(), nullptr, 0));
    if (!head.empty() && head[0] == '-') status = HRESULT(strtol(head.c_str(), nullptr, 0));
    size_t blank = head.find(' ');
    std::string shape = blank == std::string::npos ? "variants" : head.substr(blank + 1);
    if (shape != "none") *array = BuildArray(lines, shape == "longs");
    return status;
}
