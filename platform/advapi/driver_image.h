// The kernel driver images of our own (resources/drivers/): a small file that names the driver and
// the processor it is built for, followed by the version record of version.h, so that
// GetFileVersionInfoW reads its file version:
//
//   UNIFOLD-DRIVER-IMAGE
//   name=ZyvUapx
//   processor=x64
//   <empty line>
//   UNIFOLD-VERSIONINFO
//   FileVersion=1.0.3.0
//   ...
//
// The first line must open the file; processor is x86, x64 or arm64.
#pragma once
#include <optional>
#include <string>

struct DriverImageInfo {
    std::string name;
    std::string processor;
    std::string version;  // the FileVersion text, "" when the image has none
};

std::optional<DriverImageInfo> DriverImage_Parse(const std::string& bytes);
// True for bytes no kernel loads as a driver: an empty file, or an image of ours cut short (its
// version record missing or not closed by its empty line). A file of any other maker is not.
bool DriverImage_IsDamaged(const std::string& bytes);
// Builds an image (for tests and tools).
std::string DriverImage_Make(const std::string& name, const std::string& processor,
                             const std::string& version);
