// Chip-type detection: the chip ini that the chip-id bytes and the loaded image agree on, and the
// device's built-in image, whose version and flags the dialog shows before an update.
#include <cstdlib>

#include "app/AppGlobals.h"
#include "configblock/CDescContainer.h"
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "platform/kernel/strconv.h"
#include "support/FileUtil.h"
#include "support/ICTypeIni.h"

namespace {

constexpr DWORD kBlockOffset = 0xF000;
constexpr DWORD kBlockBytes = 4096;
constexpr BYTE kMarkZ = 0x5A;  // 'Z'

// "FFU_7A4B_0001" from "VID_7A4B&PID_0001&REV_0100".
CString FirmwareNameOf(const CString& entry) {
    int last = entry.ReverseFind(L'&');
    CString name = L"FFU" + (last >= 0 ? entry.Left(last) : entry);
    name.Replace(L"VID", L"");
    name.Replace(L"&PID", L"");
    return name;
}

// Chip codes 8 and 9 name one chip family.
bool SameChipCode(BYTE a, BYTE b) {
    return a == b || (a == 8 && b == 9) || (a == 9 && b == 8);
}

// A fresh chip-type ini set with its list of chip inis.
void RemakeChipIniSet() {
    delete g_pICTypeIni;
    g_pICTypeIni = new CICTypeIni;
    CICTypeIni::BuildIniList();
}

void FreeImage(BYTE*& image, DWORD& size) {
    std::free(image);
    image = nullptr;
    size = 0;
}

}  // namespace

void GetBinIdByFwName(const CString& name, int* id) {
    if (!CICTypeIni::HasIniList()) {
        *id = 0;
        return;
    }
    CICTypeIni::GetBinIdByName(CStringToAnsi(name), id);
}

void GetMemTypeName(CString& text) {
    UINT id = 42000 + static_cast<UINT>(g_nMemType);
    if (g_nMemType == MEM_EEPROM16) id = 42001;
    if (g_nMemType == MEM_MTP) id = 42002;
    if (g_nMemType == MEM_OTP) id = 42003;
    CString shortName;
    shortName.LoadString(id);
    text.Format(L"Camera%s", shortName.GetString());
}

BOOL CDevFlow::DEV_SelectICTypeIni(BYTE register1, BYTE register2) {
    RemakeChipIniSet();
    const int count = g_IniType == 1 ? g_pICTypeIni->GetIniCount()
                                     : static_cast<int>(g_pICTypeIni->m_ChipTable.size());
    bool matched = false;
    for (int i = 0; i < count && !matched; ++i) {
        if (i > 0) RemakeChipIniSet();
        matched = CICTypeIni::MatchIniByRegister(register1, register2, i) != 0;
    }
    if (!matched) return 0;
    // The readers of the image's block go by the chosen chip's name.
    CICTypeIni::ReadIcName();
    if (!m_pFileImage || m_uFileImageSize == 0 || !ParseFWFile(m_pFileImage, m_uFileImageSize))
        return 0;
    return SameChipCode(g_pICTypeIni->m_ChipCode, m_ImageChipCode) ? 1 : 0;
}

void CDevFlow::DEV_IdentifyDevice() {
    const BOOL idRead = ReadMaskedChipId();
    const bool imageModes = g_CustomizeUI == 2 || g_CustomizeUI == 9;
    if (!imageModes || !m_strImagePath.IsEmpty()) DEV_SelectICTypeIni(m_ChipId[0], m_ChipId[1]);
    MP_GetDeviceListText();
    // The chip ini above was chosen on that id.
    if (!idRead) m_bChipStateUnread = 1;
    if (g_nMemType == MEM_OTP) m_uOtpBytesUsed = MP_GetOTPSpaceText();

    int binId = 0;
    GetBinIdByFwName(FirmwareNameOf(m_strDeviceEntry), &binId);
    if (binId != 0)
        LoadBinResource(static_cast<UINT>(binId));
    else
        LoadDefaultBin();

    char version[32] = {};
    DevLib_FormatFwVersion(m_pUpdateImage, m_uUpdateImageSize, version, m_BinVersion);

    // An image too short to hold the block at 0xF000 has no flags.
    m_uForceUpdate = m_uBankCopy = m_uOption1 = m_uOption2 = 0;
    if (m_pUpdateImage && m_uUpdateImageSize >= kBlockOffset + kBlockBytes) {
        CDescContainer container;
        container.LoadBlock(m_pUpdateImage + kBlockOffset, kBlockBytes);
        if (const CDescHeader* header = container.ReadHeader()) {
            m_uForceUpdate = header->m_signature == kMarkZ && header->m_storageType == 0xFF;
            m_uBankCopy = header->m_bankCopyInfo == kMarkZ;
            m_uOption1 = (header->m_forceUpdateInfo >> 4) & 1;
            m_uOption2 = (header->m_forceUpdateInfo >> 6) & 1;
        }
    }
    FreeImage(m_pUpdateImage, m_uUpdateImageSize);
    m_strText1 = L"Update FW version:" + AnsiToCString(version);
    FreeImage(m_pFileImage, m_uFileImageSize);
    m_strImagePath = m_strText1;
}
