// Windows paths on the host: Z: is the host root, C: the simulated machine's own drive (a folder
// inside the machine folder), and \\server\share\rest one of the machine's network shares, kept in
// the folder <machine>/shares/server/share/rest. Other drives do not map. A name that does not
// exist exactly is looked up without regard to case: the first candidate in listing order wins.
#pragma once
#include <string>

// The host path of a Windows path (absolute, drive-relative or relative to the current folder).
// Empty when the path cannot be mapped (another drive, a malformed name).
std::string Path_ToHost(const std::wstring& windowsPath);
// The Windows form of a host path: Z: followed by the path with backslashes.
std::wstring Path_FromHost(const std::string& hostPath);

// The absolute Windows form of a path, in the platform's own terms: "/" becomes "\", "\\?\" is
// dropped, relative and drive-relative names are completed from the current folder, "." and ".."
// are resolved, the drive letter is upper case. A final backslash is kept. Empty when malformed.
std::wstring Path_Full(const std::wstring& windowsPath);

// The process's current folder, kept in the Windows form (initially the host's, as Z:...).
std::wstring Path_GetCurrent();
void Path_SetCurrent(const std::wstring& fullWindowsPath);

// Letter case as Windows compares names: upper case for ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic letters.
wchar_t Path_FoldCase(wchar_t ch);
bool Path_SameNameNoCase(const std::wstring& a, const std::wstring& b);
// The order of folder listings: by name without regard to case, then exactly. Lookups without
// regard to case take the first candidate in this order.
bool Path_NameLess(const std::wstring& a, const std::wstring& b);
