// Writing the operator's serial number into the image's configuration block before a download.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "configblock/CDescString.h"
#include "configblock/EepromConfigInfo.h"
#include "configblock/EepromConfigInfoValues.h"
#include "support/FileUtil.h"
#include "support/Settings.h"
#include "support/TraceLog.h"

using namespace configinfo;

namespace {

constexpr size_t kMaxSerialLength = 48;
constexpr BYTE kStorageMovedBlock = 0x55;  // the storage byte of a block not at offset 0
constexpr BYTE kTag[2] = {0x55, 0xAA};
constexpr wchar_t kSerialFunctionMark = 0x0007;

BOOL SettingOn(const char* key)
{
    return GetConfigInt(0, kSettingsSection, key) != 0;
}

// The configuration region and, for a block not at offset 0, the tag must lie in the image, the
// tag outside the region.
bool RegionFits(DWORD size, DWORD address, DWORD regionSize, DWORD tag)
{
    uint64_t regionEnd = uint64_t(address) + regionSize;
    if (regionEnd > size)
        return false;
    if (address == 0)
        return true;
    uint64_t tagEnd = uint64_t(tag) + sizeof kTag;
    return tagEnd <= size && (tagEnd <= address || tag >= regionEnd);
}

// An item shorter than the header it is framed by (a one-byte item, an escape form shorter than
// its four framing bytes) is framed partly by the bytes that follow it, and in a rebuilt block
// those are the next item's or the code blob's. The rebuilt block must walk, by its count, over
// items that end where the written ones end, within its own bytes; first is where the header
// items end.
bool ReadsBackAsWritten(const BYTE* block, size_t size, size_t first,
                        const std::vector<size_t>& itemEnds)
{
    CDescContainer check;
    check.LoadBlock(block, size);
    if (check.CursorOffset() != first)
        return false;
    size_t walked = 0;
    BOOL whole = check.WalkCountedItems([&](CDescriptor&) {
        return walked < itemEnds.size() && check.CursorOffset() == itemEnds[walked++];
    });
    return whole && walked == itemEnds.size() && check.AtEnd();
}

}  // namespace

BOOL CEepromConfigInfo::PreActionForUnifold(DWORD& status)
{
    CTraceScope scope{L"CEepromConfigInfo::PreActionForUnifold", TRUE, TRACE_FLOW};
    TraceLog(&scope, L"START --->>>\n");
    if (!SettingOn("SaveSN"))
        return TRUE;
    bool otp = g_nMemType == MEM_OTP;
    BOOL saved = !otp || PadImageToConfigSize();
    if (saved)
        saved = SettingOn("SN Address")
                    ? SaveSNToConfigSNDesc(m_pFileImage, m_uFileImageSize, SerialNumberToSave())
                    : SaveSNToConfig(m_pFileImage, m_uFileImageSize, SerialNumberToSave());
    if (!saved) {
        TraceLog(&scope, L"Save SN Fail\n");
        status = kStatusSaveSNFail;
        return FALSE;
    }
    if (otp)
        CutImageToRebuiltBlock();
    return TRUE;
}

BOOL CEepromConfigInfo::PadImageToConfigSize()
{
    // An image larger than the configuration size is refused rather than written past.
    DWORD regionSize = ConfigSize();
    if (!m_pFileImage || regionSize == 0 || m_uFileImageSize > regionSize)
        return FALSE;
    BYTE* padded = static_cast<BYTE*>(std::malloc(regionSize));
    BYTE* grown = static_cast<BYTE*>(std::malloc(regionSize));
    if (!padded || !grown) {
        std::free(padded);
        std::free(grown);
        return FALSE;
    }
    std::memset(padded, 0xFF, regionSize);
    std::memcpy(padded, m_pFileImage, m_uFileImageSize);
    std::memcpy(grown, padded, regionSize);
    std::free(m_pFileImage);
    FreeSavedImage();
    m_pSavedImage = padded;
    m_uSavedImageSize = m_uFileImageSize;
    m_pFileImage = grown;
    m_uFileImageSize = regionSize;
    return TRUE;
}

void CEepromConfigInfo::CutImageToRebuiltBlock()
{
    DWORD total = m_wRebuiltBlockLength;
    BYTE* cut = static_cast<BYTE*>(std::malloc(total));
    if (cut) {
        std::memcpy(cut, m_pFileImage, total);
        std::free(m_pFileImage);
        m_pFileImage = cut;
        m_uFileImageSize = total;
    }
    FreeSavedImage();
}

CString CEepromConfigInfo::SerialNumberToSave() const
{
    if (m_bSerialToSave)
        return m_strSerialToSave;
    return SettingOn("SN Address") ? m_strSerialNumber : m_strManufacturer;
}

BOOL CEepromConfigInfo::SaveSNToConfig(BYTE* image, DWORD size, const CString& serialNumber)
{
    return SaveSN(image, size, serialNumber, kDescTypeStringManu,
                  L"CEepromConfigInfo::SaveSNToConfig");
}

BOOL CEepromConfigInfo::SaveSNToConfigSNDesc(BYTE* image, DWORD size,
                                             const CString& serialNumber)
{
    CString serial = serialNumber;
    if (SettingOn("SN Function"))
        serial.Insert(0, kSerialFunctionMark);
    return SaveSN(image, size, serial, kDescTypeStringSN,
                  L"CEepromConfigInfo::SaveSNToConfigSNDesc");
}

BOOL CEepromConfigInfo::SaveSN(BYTE* image, DWORD size, CString serialNumber, BYTE stringType,
                               const wchar_t* scopeName)
{
    CTraceScope scope{scopeName, FALSE, TRACE_FLOW};
    DWORD address = ConfigAddress(), regionSize = ConfigSize(), tag = TagAddress();
    if (!image || !RegionFits(size, address, regionSize, tag))
        return FALSE;

    CDescContainer reader;
    if (!LoadBlockAt(reader, image, size, address))
        return FALSE;
    CDescContainer writer;
    writer.BuildHeader(reader.Header(), TRUE);

    const std::string serial = CStringToAnsi(serialNumber);
    const int serialLength = static_cast<int>(serial.size());
    bool found = false;
    const size_t firstItem = writer.RunningLength();
    std::vector<size_t> itemEnds;
    // Every item the count covers is written back, also one past the header's length or
    // shorter than an item header: the chip reads the block by its count.
    BOOL walked = reader.WalkCountedItems([&](CDescriptor& item) {
        auto* text = dynamic_cast<CDescString*>(&item);
        if (text && item.m_descType == stringType) {
            found = true;
            TraceLog(&scope, L"|----- DescType length: %d\n |-----string length: %d\n",
                     serialLength + 2, serialLength);
            if (serial.size() > kMaxSerialLength || !text->SetText(serial))
                return false;
        }
        if (!writer.AddDesc(&item))
            return false;
        itemEnds.push_back(writer.RunningLength());
        return true;
    });
    // Items past the count would be lost in the rewrite: such a block is refused.
    if (!walked || !reader.AtEnd())
        return FALSE;
    if (!found) {
        CDescString item(stringType);
        TraceLog(&scope, L"|----- SN length: %d\n |-----string length: %d\n", serialLength,
                 serialLength + 2);
        if (serial.size() > kMaxSerialLength || !item.SetText(serial) || !writer.AddDesc(&item))
            return FALSE;
        itemEnds.push_back(writer.RunningLength());
    }

    std::vector<BYTE> out(size, 0xFF);
    if (!writer.OutputBlock(out.data() + address, regionSize))
        return FALSE;
    // A kept item that the bytes now after it frame differently would garble the block from
    // there on (the serial's item among what it swallows): such a block is refused.
    if (!ReadsBackAsWritten(out.data() + address, writer.OutputLength(), firstItem, itemEnds))
        return FALSE;
    m_wRebuiltBlockLength = static_cast<WORD>(writer.OutputLength());
    std::memcpy(out.data(), image, address);
    if (address != 0)
        out[address] = kStorageMovedBlock;
    DWORD written = address + regionSize;
    std::memset(image, 0xFF, written);
    std::memcpy(image, out.data(), written);
    if (address != 0)
        std::memcpy(image + tag, kTag, sizeof kTag);
    TraceLog(&scope, L"|----- DownLoad length: %d\n", static_cast<int>(size));
    return TRUE;
}
