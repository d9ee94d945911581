// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/format/BindText.h"
void WriteInputParameters(TraceContext*) {}
void WriteDescribedColumns(TraceContext*) {}
void WriteBindColumns(TraceContext*) {}
