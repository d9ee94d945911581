// The one line of values that follows a successful fetch: from the value
// buffers of the described columns (fetch next) or of the bound column array
// (runtime fetch next). Both writers show values by the same rules, FLOAT
// included, and a column without an indicator pointer is shown as present.
#include "qxtra/format/FetchText.h"

#include "interface/HostRecords.h"
#include "qxtra/format/DataTypes.h"
#include "qxtra/format/TraceWrite.h"
#include "qxtra/format/ValueText.h"

namespace {

// A column's indicator, or 0 (a value is present) when it has none; never
// the indicator of the column before it.
int32_t IndicatorOf(const int32_t* indicator) { return indicator ? *indicator : 0; }

void WriteValue(const TraceContext* context, const int32_t* indicator, int32_t typeCode,
                const void* value) {
    wchar_t buffer[QxValueChars];
    const wchar_t* text = FetchedValueText(IndicatorOf(indicator), typeCode, value, buffer);
    if (text[0]) TraceWriteData(context, text);
}

}  // namespace

void WriteFetchedRow(TraceContext* context) {
    BeginTraceLine(context);
    HostList* list = context->Block->ResultSet;
    if (!list) return;
    WalkHostList(list, [context](void* element) {
        const ColumnDescriptor* column = static_cast<const ColumnDescriptor*>(element);
        // A column's name is data as its value is: a tab or a line break in
        // it must not begin a column or a line of the row.
        if (column->Name) {
            TraceWrite(context, L"\t");
            TraceWriteData(context, column->Name);
            TraceWrite(context, L"=");
        } else {
            TraceWrite(context, L"\tCOLUMN=");
        }
        WriteValue(context, column->Indicator, column->TypeCode, column->ValueBuffer);
    });
}

void WriteBoundRow(TraceContext* context) {
    const RequestBlock* block = context->Block;
    BeginTraceLine(context);
    if (!block->BindArray) return;
    for (int32_t index = 0; index < block->BindCount; ++index) {
        const BoundColumn& column = block->BindArray[index];
        TraceWrite(context, L"\tCOLUMN=");
        WriteValue(context, column.Indicator, column.TypeCode, column.ValueBuffer);
    }
}
