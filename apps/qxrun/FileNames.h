// File names as qxrun opens them. Under Windows a name whose stem is a
// device's (aux.sql, con.sql, com1.sql, nul.ini) names that device in every
// folder: reading aux.sql waits on a serial port for ever, and prn.sql is
// "not found" although it is there. Such a file is reached by its literal
// path, which the system takes as it is.
#pragma once
#include <string>

// Whether the last part of path is a device's name (aux.log, \\.\aux): the
// device's, upper-cased, in *device.
bool NamesDevice(const std::wstring& path, std::wstring* device);
// path itself, or for a device's name the literal ("\\?\") form of its full
// path, which names the file of that name in its folder.
std::wstring FileOpenPath(const std::wstring& path);
