// Lines of statement and catalog requests.
#pragma once
#include "qxtra/state/TraceContext.h"

// Declares writers that are handed only the trace context and return nothing, so no return value
// tells a caller whether lines were written.
void WriteStatementLines(TraceContext* context);
void WriteTableLines(TraceContext* context);
void WriteColumnLines(TraceContext* context);
void WriteUniqueKeyLines(TraceContext* context);
void WriteValidateTableLines(TraceContext* context);
void WriteBlobReadLines(TraceContext* context);
void WriteBlobUpdateLines(TraceContext* context);
