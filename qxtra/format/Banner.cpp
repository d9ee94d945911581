// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/format/Banner.h"
void WriteBanner(TraceContext*) {}
