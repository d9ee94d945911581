// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/format/FetchText.h"
void WriteFetchedRow(TraceContext*) {}
void WriteBoundRow(TraceContext*) {}
