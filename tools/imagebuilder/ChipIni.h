// The few values of a chip-type ini that the image builder needs: the chip code of its first
// register section, its default firmware name and where its configuration block lies.
#pragma once
#include <optional>
#include <string>

#include "platform/kernel/types.h"

namespace imagebuilder {

struct ChipIniInfo {
    std::string icName;              // "Ic Name" of "Tarnwell Config"
    std::string defBin;              // "Def Bin" of "Tarnwell Config"
    std::optional<BYTE> chipCode;    // "ChipInfo" of "Camera_Register_00"
    DWORD configAddress = 0;         // "Vendor Info M1" values, 0 when absent
    DWORD configSize = 0;
    DWORD tagAddress = 0;
};

// Section and key names match without regard to case; numbers are decimal or "0x" hexadecimal.
ChipIniInfo ParseChipIni(const std::string& text);
// False with a message when the file cannot be read.
bool ReadChipIniFile(const std::string& path, ChipIniInfo& info, std::string& error);

}  // namespace imagebuilder
