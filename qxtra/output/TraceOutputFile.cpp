// Placeholder until this subsystem is built; replaced by its real code.
#include "qxtra/output/TraceOutput.h"
#include "qxtra/host/HostApi.h"
void* CQX_DBTraceOutputSource::operator new(size_t bytes) noexcept { return HostAlloc(bytes); }
void CQX_DBTraceOutputSource::operator delete(void* block) noexcept { HostFree(block); }
CQX_DBTraceOutputFile::CQX_DBTraceOutputFile(HINSTANCE instance) : FileHandle(0), FileName(nullptr), ModuleInstance(instance) {}
CQX_DBTraceOutputFile::~CQX_DBTraceOutputFile() {}
int32_t CQX_DBTraceOutputFile::Open(const wchar_t*) { return 0; }
int32_t CQX_DBTraceOutputFile::Write(const wchar_t*) { return 0; }
int32_t CQX_DBTraceOutputFile::Close() { return 1; }
void CQX_DBTraceOutputFile::Flush() {}
