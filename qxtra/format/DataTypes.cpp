// Names of the host's data type codes, and the lines of a remote procedure
// call, which list the type of each parameter. Relies on the host list walk
// of DataTypes.h and on the title lookup for the call's first line.
#include "qxtra/format/DataTypes.h"

#include "qxtra/format/CommandNames.h"
#include "interface/TypeNameTable.h"
#include "qxtra/format/TraceWrite.h"
#include "qxtra/host/WideText.h"

namespace {

constexpr size_t ParameterLineChars = 80;

using QxTypeNameTable::TypeNames;
using QxTypeNameTable::Unnamed;
constexpr int32_t TypeNameCount = sizeof TypeNames / sizeof TypeNames[0];

}  // namespace

void DataTypeName(int32_t code, wchar_t* buffer) {
    CopyBounded(buffer, QxTypeNameChars, code >= 0 && code < TypeNameCount ? TypeNames[code] : Unnamed);
}

void WriteProcedureParameters(TraceContext* context) {
    const RequestBlock* block = context->Block;
    const wchar_t* title = CommandTitle(context, block->Command);
    if (!title[0]) return;
    BeginTraceLine(context);
    TraceWrite(context, title);
    TraceWrite(context, L":");
    if (block->ItemValue) {
        TraceWrite(context, L" ");
        TraceWrite(context, block->ItemValue);
    }
    HostList* list = static_cast<HostList*>(block->RequestRecord);
    if (!list || list->Count == 0) return;
    WalkHostList(list, [context](void* element) {
        const ProcedureParameter* parameter = static_cast<const ProcedureParameter*>(element);
        wchar_t typeName[QxTypeNameChars];
        DataTypeName(parameter->TypeCode, typeName);
        wchar_t line[ParameterLineChars];
        FormatBounded(line, ParameterLineChars, L"\r\n %sTYPE %s %s",
                      parameter->IsArray ? L"ARRAY " : L"", typeName,
                      parameter->ByReference ? L"REFERENCE " : L"");
        TraceWrite(context, line);
    });
}
