// Helpers shared by the file functions: host status, error mapping and the find data of an entry.
#pragma once
#include <sys/stat.h>

#include <string>

#include "platform/kernel/file.h"

namespace file_host {

// stat() that follows links, else lstat() for a dangling link. False when nothing is there.
bool Stat(const std::string& hostPath, struct stat& st);
bool IsReadOnly(const struct stat& st);  // the owner-write bit is clear
DWORD Attributes(const struct stat& st);

// The error for a name that is not there: 2 when its folder exists, else 3.
DWORD MissingError(const std::string& hostPath);
// The Windows error for an errno of a call on hostPath.
DWORD ErrorFromErrno(int error, const std::string& hostPath);

FILETIME ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(const FILETIME& ft);

// Fills data for the entry name with the given status.
void FillFindData(const std::wstring& name, const struct stat& st, WIN32_FIND_DATAW& data);

// Whether the kernel holds the file in use: a running driver loaded it (files on C: only).
bool InUseByKernel(const std::string& hostPath);

// The host path of a Windows path, with the error of a path that does not map (3).
bool ToHost(LPCWSTR windowsPath, std::string& hostPath);

}  // namespace file_host
