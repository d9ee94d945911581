// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/config/TraceOptions.h"
bool ReadProfileOptions(TraceContext*) { return false; }
