// The metadata shown when bindings are traced: the input parameters bound
// before a statement runs, the columns a describe answers with, and the
// column buffers bound for fetching. Relies on the host list walk and the
// data type names; parameter values use the shared value texts.
#include "qxtra/format/BindText.h"

#include "interface/HostRecords.h"
#include "qxtra/format/DataTypes.h"
#include "qxtra/format/TraceWrite.h"
#include "qxtra/format/ValueText.h"
#include "qxtra/host/WideText.h"

namespace {

constexpr size_t ParameterPieceChars = 200;
constexpr size_t NumberPieceChars = 80;

void* BlockAddress(const TraceContext* context) { return static_cast<void*>(context->Block); }

// The value after an input parameter's ID; only VCHAR, FLOAT and DECIMAL
// parameters show one.
void WriteParameterValue(const TraceContext* context, const InputParameter* parameter) {
    if (parameter->Indicator < 0) {
        TraceWrite(context, L"(NULL)");
        return;
    }
    wchar_t text[QxValueChars];
    const wchar_t* value = text;
    switch (parameter->TypeCode) {
    case QxVChar: value = static_cast<const wchar_t*>(parameter->Value); break;
    case QxFloat: FloatValueText(static_cast<const double*>(parameter->Value), text); break;
    case QxDecimal: DecimalValueText(static_cast<const DecimalValue*>(parameter->Value), text); break;
    default: return;
    }
    TraceWrite(context, L"*");
    TraceWriteData(context, value);
    TraceWrite(context, L"*");
}

void WriteDescribedColumn(const TraceContext* context, const ColumnDescriptor* column) {
    wchar_t piece[NumberPieceChars];
    FormatLinePrefix(context, piece);
    TraceWrite(context, L"\r\n");
    TraceWrite(context, piece);
    // The name and the type text are the driver's answer, data like the
    // values: a line break in a column's name must not begin a line.
    if (IsPresent(column->Name)) {
        TraceWrite(context, L"name=");
        TraceWriteData(context, column->Name);
    }
    if (column->ObjectId != 0) {
        FormatBounded(piece, NumberPieceChars, L",objid=%ld", static_cast<long>(column->ObjectId));
        TraceWrite(context, piece);
    }
    if (IsPresent(column->DsnType)) {
        TraceWrite(context, L",dsntype=");
        TraceWriteData(context, column->DsnType);
    }
    FormatBounded(piece, NumberPieceChars, L",len=%ld", static_cast<long>(column->Length));
    TraceWrite(context, piece);
    wchar_t typeName[QxTypeNameChars];
    DataTypeName(column->TypeCode, typeName);
    TraceWrite(context, L",type=");
    TraceWrite(context, typeName);
    if (context->TitleGroups & QxTitleGroupDetail) {
        FormatBounded(piece, NumberPieceChars, L",qxt=%u,dbt=%u,ct=%u,prec=%u,scale=%u",
                      static_cast<unsigned>(column->TypeCode), unsigned(column->DbType),
                      unsigned(column->CtNumber), unsigned(column->Precision),
                      unsigned(column->Scale));
        TraceWrite(context, piece);
    }
}

}  // namespace

void WriteInputParameters(TraceContext* context) {
    HostList* list = static_cast<HostList*>(context->Block->RequestRecord);
    if (!list || list->Count == 0) return;
    WalkHostList(list, [context](void* element) {
        const InputParameter* parameter = static_cast<const InputParameter*>(element);
        wchar_t typeName[QxTypeNameChars];
        DataTypeName(parameter->TypeCode, typeName);
        // An ID too long for the piece is cut with it, never written past it.
        wchar_t piece[ParameterPieceChars];
        FormatBounded(piece, ParameterPieceChars, L"%s(%p): %s Length=%ld ID=%s ", L"\r\n",
                      BlockAddress(context), typeName, static_cast<long>(parameter->Length),
                      parameter->Id);
        TraceWrite(context, piece);
        WriteParameterValue(context, parameter);
    });
}

void WriteDescribedColumns(TraceContext* context) {
    const RequestBlock* block = context->Block;
    if (block->ReturnCode != 0) return;
    HostList* list = block->ResultSet;
    if (!list || list->Count == 0) return;
    WalkHostList(list, [context](void* element) {
        WriteDescribedColumn(context, static_cast<const ColumnDescriptor*>(element));
    });
}

void WriteBindColumns(TraceContext* context) {
    const RequestBlock* block = context->Block;
    wchar_t piece[NumberPieceChars];
    FormatBounded(piece, NumberPieceChars, L"%s(%p): %d Bind Columns", L"\r\n",
                  BlockAddress(context), static_cast<int>(block->BindCount));
    TraceWrite(context, piece);
    if (!block->BindArray) return;
    for (int32_t index = 0; index < block->BindCount; ++index) {
        const BoundColumn& column = block->BindArray[index];
        wchar_t typeName[QxTypeNameChars];
        DataTypeName(column.TypeCode, typeName);
        FormatBounded(piece, NumberPieceChars, L"%s(%p): %s Length=%ld", L"\r\n",
                      BlockAddress(context), typeName, static_cast<long>(column.Length));
        TraceWrite(context, piece);
    }
}
