// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/format/ConnectText.h"
void WriteConnectLines(TraceContext*) {}
void WriteDialogConnectLines(TraceContext*) {}
void WriteDbParmLine(TraceContext*) {}
