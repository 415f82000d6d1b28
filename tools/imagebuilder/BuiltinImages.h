// The built-in "BINARY" firmware images of the firmware-name table: one SPI flash image per row,
// chip images from their chip ini (the maker's vendor id and the chip id as product id), board
// images from their base chip image with the board's own VID and PID.
#pragma once
#include <string>
#include <vector>

#include "tools/imagebuilder/ChipIni.h"
#include "tools/imagebuilder/ImageBuilder.h"

namespace imagebuilder {

constexpr WORD kMakerVendorId = 0x7A4B;
constexpr char kBuiltinManufacturer[] = "Kestrup Audio";
constexpr char kBuiltinProduct[] = "USB Audio Codec";

struct BuiltinImage {
    std::string name;  // the firmware name, also the file name without ".kfw"
    int resourceId;
    ImageRecipe wanted;
};

// The wanted of a chip's own built-in image: version 1.000.<chip id>-0001.0000.
ImageRecipe ChipImageRecipe(const ChipIniInfo& chip);

// One image per firmware-name row; chips lists the chip inis, found by their "Def Bin".
bool PlanBuiltinImages(const std::vector<ChipIniInfo>& chips, std::vector<BuiltinImage>& images,
                       std::string& error);

// Reads the chip inis (*.ini) of chipIniFolder, writes every image as <name>.kfw into outFolder
// and the manifest resources.txt ("BINARY <id> <name>.kfw" lines) beside them.
bool MakeBuiltinSet(const std::string& chipIniFolder, const std::string& outFolder,
                    std::string& error);

}  // namespace imagebuilder
