// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/format/DataTypes.h"
void DataTypeName(int32_t, wchar_t* buffer) { buffer[0] = 0; }
void WriteProcedureParameters(TraceContext*) {}
