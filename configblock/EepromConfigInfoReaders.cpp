// The block readers of chip-type detection: where an image's block stands, its memory type, and
// the texts the dialog and the checks take from its items.
#include <memory>

#include "configblock/CDescCommon.h"
#include "configblock/CDescString.h"
#include "configblock/EepromConfigInfo.h"
#include "configblock/EepromConfigInfoValues.h"
#include "platform/user/messagebox.h"
#include "support/FileUtil.h"

using namespace configinfo;

namespace {

constexpr DWORD kFixedBlockOffset = 0xF000;
constexpr DWORD kSmallImageSize = 0x4000;
constexpr DWORD kCodeTextMinSize = 0x1020;

// Both readers walk the same block in one parse: the message is shown once per parse.
void ReportCorruptBlock(BOOL& corrupt)
{
    if (!corrupt)
        AfxMessageBox(L"Config file corrupted");
    corrupt = TRUE;
}

}  // namespace

BOOL CEepromConfigInfo::DEV_SetMemTypeFromConfig(const CDescGlobal& header)
{
    // Storage bytes not listed leave g_nMemType as it was; the result is always TRUE.
    switch (header.m_storageType) {
    case 0x11: g_nMemType = MEM_EEPROM8; break;
    case 0x12: g_nMemType = MEM_EEPROM16; break;
    case 0x30:
    case 0x55:
    case 0x61: g_nMemType = MEM_SPI; break;
    case 0x40: g_nMemType = MEM_MTP; break;
    case 0x60: g_nMemType = MEM_OTP; break;
    default: break;
    }
    return TRUE;
}

void CEepromConfigInfo::DEV_ParseConfigBlock(const BYTE* image, DWORD size)
{
    // Cleared first, so a blank image or a block without these items leaves empty texts, not those
    // of an earlier image.
    m_strItemText1.Empty();
    m_strItemText3.Empty();
    m_strImageShortId.Empty();
    m_strImageRevision.Empty();
    m_strImageItemText.Empty();
    m_strImageCodeText.Empty();
    if (IsBlankImage(image, size))
        return;

    DWORD address = ConfigAddress();
    // g_nMemType here is still the value from before this call, since DEV_SetMemTypeFromConfig
    // below runs only after the address is chosen.
    if (IsChip3130() && (size == kSmallImageSize || g_nMemType == MEM_OTP ||
                         (g_nMemType == MEM_SPI && size < kSmallImageSize)))
        address = 0;
    CDescContainer container;
    DWORD loadedAt = 0;
    // loadedAt is where the block was actually found. A block found at another offset than the
    // parse's own is ignored.
    if (address > size || !LoadBlockWithFallback(container, image, size, address, loadedAt) ||
        !IsRunBlock(loadedAt))
        return;
    const CDescHeader& header = container.Header();
    DEV_SetMemTypeFromConfig(header);
    m_uConfigBlockLength = header.m_blockLength;
    m_wBlockLength = header.m_blockLength;

    // The callback returns true for every item, so walked turns on the block's structure alone.
    BOOL walked = container.WalkItems([&](CDescriptor& item) {
        auto* text = dynamic_cast<CDescString*>(&item);
        if (text && item.m_descType == kDescTypeStringManu)
            m_strItemText1 = AnsiToCString(text->Text());
        else if (text && item.m_descType == kDescTypeStringSN)
            m_strItemText3 = AnsiToCString(text->Text());
        else if (text && item.m_descType == kDescTypeStringIAD)
            m_strImageItemText = AnsiToCString(text->Text());
        if (auto* ids = dynamic_cast<CDescVIDPID*>(&item)) {
            // Example: vendor 0x1234, product 0x5678 and revision 0xAB give "VID_1234&PID_5678"
            // and "00ab".
            m_strImageShortId.Format(L"VID_%04X&PID_%04X", ids->m_vendorId, ids->m_productId);
            m_strImageRevision.Format(L"%04x", ids->m_revision);
            // The size check keeps the reads up to image[0x1007] inside the image; the bytes are
            // printed in the order 0x1003, 0x1005, 0x1004, 0x1007, 0x1006.
            if (size > kCodeTextMinSize)
                m_strImageCodeText.Format(L"0x%02X%02X%02X%02X%02X", image[0x1003],
                                          image[0x1005], image[0x1004], image[0x1007],
                                          image[0x1006]);
        }
        return true;
    });
    if (!walked) {
        ReportCorruptBlock(m_bConfigCorrupt);
    }
}

BOOL CEepromConfigInfo::DEV_ParseConfigBlockAtEnd(const BYTE* image, DWORD size)
{
    if (IsBlankImage(image, size))
        return FALSE;
    DWORD offset = kFixedBlockOffset;
    // Chip 3130 reads at 0 for OTP memory or a 0x4000-byte image; every other case reads at
    // 0xF000.
    if (IsChip3130() && (g_nMemType == MEM_OTP || size == kSmallImageSize))
        offset = 0;
    CDescContainer container;
    // IsRunBlock is checked before loading, so a block at a foreign offset is not even read.
    if (!IsRunBlock(offset) || !LoadBlockAt(container, image, size, offset))
        return FALSE;
    DEV_SetMemTypeFromConfig(container.Header());
    m_uConfigBlockLength = container.Header().m_blockLength;
    // The walk only checks that every item can be read; it keeps nothing.
    if (!container.WalkItems([](CDescriptor&) { return true; })) {
        ReportCorruptBlock(m_bConfigCorrupt);
        return FALSE;
    }
    return TRUE;
}

BOOL CEepromConfigInfo::DEV_FindConfigBlock(const BYTE* image, DWORD size, DWORD& offset)
{
    // Zeroed first, so a failure, or a block without a cache item, leaves 0.
    offset = 0;
    if (IsBlankImage(image, size))
        return FALSE;
    DWORD address = ConfigAddress();
    if (IsChip3130() && g_uImageSize == kSmallImageSize)
        address = 0;
    CDescContainer container;
    DWORD loadedAt = 0;
    if (address > size || !LoadBlockWithFallback(container, image, size, address, loadedAt))
        return FALSE;
    return container.WalkItems([&](CDescriptor& item) {
        // During the callback the cursor already stands past the item, so offset becomes the end
        // of the cache item; with several, the last one counts.
        if (item.m_descType == kDescTypeSmallCachecode)
            offset = static_cast<DWORD>(container.CursorOffset());
        return true;
    });
}
