// Lines of connection requests (3, 67) and the DBPARM line.
#pragma once
#include "qxtra/state/TraceContext.h"

void WriteConnectLines(TraceContext* context);
void WriteDialogConnectLines(TraceContext* context);
void WriteDbParmLine(TraceContext* context);
