// Input parameters, described result columns and bound columns.
#pragma once
#include "qxtra/state/TraceContext.h"

void WriteInputParameters(TraceContext* context);
void WriteDescribedColumns(TraceContext* context);
void WriteBindColumns(TraceContext* context);
