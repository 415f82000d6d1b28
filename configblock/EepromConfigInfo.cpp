// Finding an image's configuration block and taking the image's properties from it.
#include "configblock/EepromConfigInfo.h"

#include <cstdlib>

#include "app/AppGlobals.h"
#include "configblock/EepromConfigInfoValues.h"

using namespace configinfo;

namespace {

constexpr DWORD kSmallImageSize = 0x4000;
constexpr DWORD kLargeImageSize = 0x10000;
constexpr DWORD kFixedBlockOffset = 0xF000;
constexpr BYTE kBankCopyOn = 'Z';

}  // namespace

CEepromConfigInfo::~CEepromConfigInfo()
{
    FreeSavedImage();
}

void CEepromConfigInfo::FreeSavedImage()
{
    // std::free of null does nothing. Clearing the pointer keeps the destructor from freeing a
    // buffer that was already released here.
    std::free(m_pSavedImage);
    m_pSavedImage = nullptr;
}

BOOL CEepromConfigInfo::ParseFWFile()
{
    m_pConfigBlock = g_CustomizeUI ? ParseFWConfig_Customize(m_pFileImage, m_uFileImageSize)
                                   : ParseFWConfig(m_pFileImage, m_uFileImageSize);
    return m_pConfigBlock != nullptr;
}

BOOL CEepromConfigInfo::ParseFWFile(BYTE* image, DWORD size)
{
    // The record's own sizes count, not the one passed.
    if (!image)
        return FALSE;
    // The image is recognised by pointer identity, and the record's own size replaces the size
    // argument; the result is kept per image.
    if (image == m_pUpdateImage) {
        const BYTE* block = ParseFWConfig_Customize(m_pUpdateImage, m_uUpdateImageSize);
        m_uUpdateParseResult = block != nullptr;
        return block != nullptr;
    }
    if (image == m_pFileImage) {
        const BYTE* block = ParseFWConfig_Customize(m_pFileImage, m_uFileImageSize);
        m_uFileParseResult = block != nullptr;
        return block != nullptr;
    }
    return FALSE;
}

const BYTE* CEepromConfigInfo::ParseFWConfig(const BYTE* image, DWORD size)
{
    m_ImageChipCode = 0xFF;
    DWORD address = ConfigAddress();
    CDescContainer container;
    // ConfigAddress is tried only when the image reaches past it; otherwise, or when no block is
    // there, offset 0 is tried.
    if (size > address && LoadBlockAt(container, image, size, address))
        return image + address;
    return LoadBlockAt(container, image, size, 0) ? image : nullptr;
}

const BYTE* CEepromConfigInfo::ParseFWConfig_Customize(const BYTE* image, DWORD size)
{
    DWORD address = ConfigAddress();
    // For chip 3130 with a 0x4000-byte image, the block is taken at 0 instead of ConfigAddress.
    if (IsChip3130() && g_uImageSize == kSmallImageSize)
        address = 0;
    m_ImageChipCode = 0xFF;
    m_bConfigCorrupt = FALSE;
    // Set back to kAnyBlock before the search; the DEV_ readers below compare against it once it
    // names the found offset.
    m_uRunBlockOffset = kAnyBlock;
    if (!image)
        return nullptr;

    CDescContainer container;
    if (size > address) {
        bool found = LoadBlockAt(container, image, size, address);
        const CDescHeader& header = container.Header();
        if (header.m_bBankCopyInfo && header.m_bankCopyInfo == kBankCopyOn)
            m_bBankCopy = TRUE;
        BYTE force = header.m_bForceUpdateInfo ? header.m_forceUpdateInfo : 0;
        // Bit 4 only ever sets its flag, while bit 6 is reassigned on each parse. Example: 0x50
        // sets both.
        if (force & 0x10)
            m_bForceUpdateBit4 = TRUE;
        m_bForceUpdateBit6 = (force >> 6) & 1;

        if (found) {
            // Recorded before the DEV_ readers run, so they accept only this block.
            m_uRunBlockOffset = address;
            m_bConfigAtStart = address == 0;
            m_ImageChipCode = header.m_chipCode;
            DEV_ParseConfigBlock(image, size);
            DEV_ParseConfigBlockAtEnd(image, size);
            if (address == 0) {
                DWORD end = 0;
                if (!DEV_FindConfigBlock(image, size, end))
                    return nullptr;
                // Example: end 0x1234 and a previous region size of 0x2000 give a start of 0x1230
                // and a size of 0x2000 - 0x1230 + 0x30 = 0xE00.
                m_uConfigRegionStart = end & 0xFFF0;
                m_uConfigRegionSize = (m_uConfigRegionSize & 0xFFF0) - (end & 0xFFF0) + 0x30;
                return image + end;
            }
            // Rounded down to a 4 KiB boundary; for example 0xF010 becomes 0xF000.
            m_uConfigRegionStart = address & 0xFFFFF000;
            m_uConfigRegionSize = 0x1000;
            // Images of at least 0x10000 bytes return the block pointer at the fixed 0xF000
            // offset, not at address.
            return size < kLargeImageSize ? image + address : image + kFixedBlockOffset;
        }
    }

    // Reached when address lies beyond the image or no block stood there; offset 0 is the last
    // place tried.
    if (!LoadBlockAt(container, image, size, 0)) {
        m_ImageChipCode = 0xFF;
        return nullptr;
    }
    m_uRunBlockOffset = 0;
    m_ImageChipCode = container.Header().m_chipCode;
    DEV_ParseConfigBlock(image, size);
    DEV_ParseConfigBlockAtEnd(image, size);
    m_bConfigAtStart = TRUE;
    return size < kLargeImageSize ? image : image + kFixedBlockOffset;
}
