// The names of the host's data type codes, indexed by the code; a code past
// the table, or one marked Unnamed, is shown as "????". Plain data, shared by
// the trace module and the log reader.
#pragma once

namespace QxTypeNameTable {

inline constexpr wchar_t Unnamed[] = L"????";

inline constexpr const wchar_t* TypeNames[] = {
    Unnamed,  L"CHAR",      L"VCHAR", L"FLOAT", L"DECIMAL", L"LONG",  L"INT",  L"DATE",
    L"TIME",  L"DATETIME",  Unnamed,  L"TINYINT", Unnamed,  Unnamed,  L"LONGSTRING",
    L"BLOB",  L"BIT",       L"MONEY", Unnamed,  L"UINT",    L"ULONG", L"FLOAT4", L"LONG",
};

}  // namespace QxTypeNameTable
