// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/config/TraceOptions.h"
bool ReadHostedOptions(TraceContext*) { return false; }
