// QXNOENTRY.dll: a library in the driver folder that looks like a driver by
// its file name but has no request entry, so that binding it must fail.
extern "C" __declspec(dllexport) int NotADriverEntry() { return 0; }
