// Writes the seed inputs of the configuration-block fuzzer: the configuration block of every
// built-in firmware image, the blocks of an EEPROM and an OTP image (the block at the image start,
// with the cache item and a code blob), and for each chip code with item classes of its own a
// block holding one item of every kind the factory makes under it, after all the header items.
// Without seeds the fuzzer starts from empty inputs and hardly ever grows one into a block of
// several items.
//
//   fuzz_seeds CHIP_INI_FOLDER OUT_FOLDER
//
// OUT_FOLDER receives one file per seed and seeds.txt, their comma-separated list for the
// fuzzer's -seed_inputs=@OUT_FOLDER/seeds.txt. Exit 1 when a seed cannot be made or does not walk
// to its end as the block reader sees it.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configblock/CDescCommon.h"
#include "configblock/CDescContainer.h"
#include "configblock/CDescDummy.h"
#include "configblock/DescFactory.h"
#include "tools/imagebuilder/BuiltinImages.h"
#include "tools/imagebuilder/ChipIni.h"
#include "tools/imagebuilder/ImageBuilder.h"

namespace fs = std::filesystem;
using imagebuilder::Bytes;

namespace {

struct Seed {
    std::string name;
    Bytes bytes;
};

// The items of a block, walked as the fuzz target walks them; -1 when the walk does not reach the
// block's end.
int ItemsToTheEnd(const Bytes& block) {
    CDescContainer reader;
    reader.LoadBlock(block.data(), block.size());
    const CDescHeader* header = reader.ReadHeader();
    if (!header || !header->HasSignature()) return -1;
    int items = 0;
    const BOOL walked = reader.WalkItems([&](CDescriptor&) {
        ++items;
        return true;
    });
    return walked && reader.AtEnd() ? items + reader.HeaderItemCount() : -1;
}

// One default item of every kind the factory has a class for under chipCode, and CodeInfo last
// with a small code blob after the items.
Bytes EveryItemKind(BYTE chipCode) {
    CDescHeader header;
    header.m_storageType = 0x55;
    header.m_chipCode = chipCode;
    header.m_appVersion = 0x1060;
    header.m_bEEPInfo = TRUE;
    header.m_bForceUpdateInfo = TRUE;
    header.m_forceUpdateInfo = 0x10;
    header.m_bBankCopyInfo = chipCode == kChipCode3150 || chipCode == kChipCode3160;
    CDescContainer writer;
    writer.BuildHeader(header, TRUE);
    for (int type = 1; type < 256; ++type) {
        if (type == kDescTypeCodeInfo) continue;
        std::unique_ptr<CDescriptor> item(CreateDescriptor(static_cast<BYTE>(type), chipCode));
        if (dynamic_cast<CDescDummy*>(item.get()) == nullptr) writer.AddDesc(item.get());
    }
    const BYTE code[] = {0xC0, 0xDE, 0xC0, 0xDE};
    CDescCodeInfo info;
    info.SetCode(code, sizeof code);
    writer.AddDesc(&info);
    Bytes block(writer.RunningLength() + writer.CodeBlobLength() + sizeof code +
                    CDescContainer::kOutputSlack,
                0xFF);
    if (!writer.OutputBlock(block.data(), block.size())) return {};
    block.resize(writer.OutputLength());
    return block;
}

bool BuiltinBlocks(const std::string& chipIniFolder, std::vector<Seed>& seeds,
                   std::string& error) {
    std::vector<imagebuilder::ChipIniInfo> chips;
    for (const auto& entry : fs::directory_iterator(chipIniFolder)) {
        if (entry.path().extension() != ".ini") continue;
        imagebuilder::ChipIniInfo chip;
        if (!imagebuilder::ReadChipIniFile(entry.path().string(), chip, error)) return false;
        if (!chip.defBin.empty()) chips.push_back(chip);
    }
    std::vector<imagebuilder::BuiltinImage> images;
    if (!imagebuilder::PlanBuiltinImages(chips, images, error)) return false;
    for (const auto& image : images) {
        Bytes bytes;
        imagebuilder::ImageLayout layout;
        if (!imagebuilder::BuildImage(image.wanted, bytes, error, &layout)) return false;
        const auto block = bytes.begin() + layout.blockOffset;
        seeds.push_back({image.name, Bytes(block, block + layout.blockTotal)});
    }
    return true;
}

// Images whose block stands at their start, as the image side of the fuzz target reads them:
// strings, the cache item and a code blob, cut after the blob.
bool BlockAtStartImages(std::vector<Seed>& seeds, std::string& error) {
    const std::pair<const char*, imagebuilder::MemoryKind> kinds[] = {
        {"eeprom16", imagebuilder::MemoryKind::Eeprom16}, {"otp", imagebuilder::MemoryKind::Otp}};
    for (const auto& [name, kind] : kinds) {
        imagebuilder::ImageRecipe wanted;
        wanted.memory = kind;
        wanted.manufacturer = "Kestrup Audio";
        wanted.product = "USB Audio Codec";
        wanted.serial = "KA3130000001";
        wanted.code = imagebuilder::MakeFillerCode(256, 7);
        wanted.cache = imagebuilder::MakeFillerCode(64, 9);
        Bytes bytes;
        imagebuilder::ImageLayout layout;
        if (!imagebuilder::BuildImage(wanted, bytes, error, &layout)) return false;
        bytes.resize(layout.blockOffset + layout.blockTotal);
        seeds.push_back({name, bytes});
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fuzz_seeds CHIP_INI_FOLDER OUT_FOLDER\n";
        return 2;
    }
    std::vector<Seed> seeds;
    std::string error;
    if (!BuiltinBlocks(argv[1], seeds, error) || !BlockAtStartImages(seeds, error)) {
        std::cerr << "fuzz_seeds: " << error << "\n";
        return 1;
    }
    for (const BYTE chipCode : {kChipCode3110, kChipCode3130, kChipCode3140, kChipCode3150}) {
        seeds.push_back({"every_item_kind_" + std::to_string(chipCode), EveryItemKind(chipCode)});
    }

    const fs::path out = argv[2];
    fs::create_directories(out);
    std::string list;
    for (const Seed& seed : seeds) {
        if (ItemsToTheEnd(seed.bytes) < 2) {
            std::cerr << "fuzz_seeds: " << seed.name << " is no block of several items\n";
            return 1;
        }
        const fs::path file = out / (seed.name + ".bin");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.bytes.data()),
                   static_cast<std::streamsize>(seed.bytes.size()));
        list += (list.empty() ? "" : ",") + file.string();
    }
    std::ofstream(out / "seeds.txt") << list;
    return 0;
}
