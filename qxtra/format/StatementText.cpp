// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/format/StatementText.h"
void WriteStatementLines(TraceContext*) {}
void WriteTableLines(TraceContext*) {}
void WriteColumnLines(TraceContext*) {}
void WriteUniqueKeyLines(TraceContext*) {}
void WriteValidateTableLines(TraceContext*) {}
void WriteBlobReadLines(TraceContext*) {}
void WriteBlobUpdateLines(TraceContext*) {}
