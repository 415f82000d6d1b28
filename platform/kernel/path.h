// Windows paths on the host, as under Wine: Z: is the host root, C: the simulated machine's own
// drive (a folder inside the machine folder), \\server\share\ a share folder of the machine.
// A name that does not exist exactly is looked up without regard to case.
#pragma once
#include <string>

// The host path of a Windows path (absolute, drive-relative or relative to the current folder).
// Empty when the path cannot be mapped (another drive, a malformed name).
std::string Path_ToHost(const std::wstring& windowsPath);
// The Windows form of a host path: Z: followed by the path with backslashes.
std::wstring Path_FromHost(const std::string& hostPath);
