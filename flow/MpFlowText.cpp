// The texts of the image record: device status, manufacturer, firmware version per layout and the
// boot mode of the chip.
#include <algorithm>

#include "device/DevLib.h"
#include "flow/MpFlow.h"

namespace {

// Layout marks for FormatFwVersion.
constexpr BYTE kModeByteFormat = 0xFF;

bool UsesExtendedStatus(BYTE modeByte) {
    return modeByte == 0x20 || modeByte == 0x18 || modeByte == 0x10;
}

}  // namespace

void CMpFlow::SetNoDeviceTexts() {
    m_strDeviceStatus = L"No USB Audio";
    m_strFwVersion = L"N/A";
    m_strManufacturer = L"N/A";
}

// The six version words of the dotted form "%01X.%01X%02X.%04X-%04X.%04X", which the built-in
// image's version words share, so Start can compare the two.
CString CMpFlow::FormatDottedVersion(WORD w0, WORD w1, WORD w2, WORD w3, WORD w4, WORD w5) {
    const WORD words[6] = {w0, w1, w2, w3, w4, w5};
    std::copy(words, words + 6, m_DevVersion);
    CString text;
    text.Format(L"%01X.%01X%02X.%04X-%04X.%04X", w0, w1, w2, w3, w4, w5);
    return text;
}

CString CMpFlow::FormatFwVersion(const BYTE* b, BYTE modeByte, bool withTail, BYTE* layout) {
    CString text;
    // The other forms carry no comparable words: the device counts as older than any image.
    std::fill(m_DevVersion, m_DevVersion + 6, 0);
    if (UsesExtendedStatus(modeByte)) {
        *layout = kModeByteFormat;
        BYTE t[32] = {};
        if (m_hDevice) DevLib_GetDevStatus(m_hDevice, 128, 32, t, m_uDevIndex);
        text = FormatDottedVersion(t[12] >> 4, t[12] & 0x0F, t[13], t[14] * 256 + t[15],
                                   t[16] * 256 + t[17], t[18] * 256 + t[19]);
    } else {
        GetFwVersionLayout(layout);
        if (*layout == 1) {
            text.Format(L"0x%02X%02X-%02X%02X", b[77], b[76], b[79], b[78]);
        } else if (*layout == 2) {
            text = FormatDottedVersion(b[79] >> 4, b[79] & 0x0F, b[78], b[77] * 256 + b[76],
                                       b[83] * 256 + b[82], b[81] * 256 + b[80]);
        } else {
            WORD version = GetFwInfoCusVer(b);
            text.Format(L"0x%02X-%02X%02X-%02X%02X", GetFwInfoCusID(b), version & 0xFF,
                        version >> 8, b[5], b[4]);
        }
    }
    if (withTail) text.AppendFormat(L"-VID%04X&&PID%04X", m_wVid, m_wPid);
    return text;
}

BOOL CMpFlow::SetBootModeFlags(const ChipIdBytes& id) {
    m_bChip0010 = id.Masked() == 0x0010 ? 1 : 0;
    m_bBootModeChip = 0;
    if (!id.IsBootModeFamily()) return 1;
    m_bBootModeChip = 1;
    BYTE mode = 0xFF;
    const BOOL read = ReadMem(id.BootModeRegister(), 1, &mode);
    m_strBootMode = BootModeText(mode);
    return read;
}

// The texts keep what the reads gave (0xFF for unread chip-id bytes); whether the chip's
// identity and mode were read at all is kept beside them.
ChipIdBytes CMpFlow::RefreshChipState(BYTE* modeByte) {
    BYTE bytes[2] = {0xFF, 0xFF};
    m_bChipStateUnread = !ReadChipIdTries(bytes);
    const ChipIdBytes id{bytes[0], bytes[1]};
    *modeByte = 0xFF;
    ReadMem(id.BootModeRegister(), 1, modeByte);
    return id;
}

BOOL CMpFlow::MP_GetDeviceStatus() {
    if (!m_hDevice) {
        SetNoDeviceTexts();
        return 1;
    }
    m_strDeviceStatus = L"USB Audio Connected";
    DevLib_GetVidPidBcdManufacturer(m_hDevice, &m_wVid, &m_wPid, &m_wRev, &m_strManufacturer);
    BYTE block[STATUS_BLOCK_SIZE] = {};
    DevLib_ReadStatusBlock(m_hDevice, block, m_uDevIndex);
    BYTE mode = 0xFF;
    const ChipIdBytes id = RefreshChipState(&mode);
    const bool idRead = !m_bChipStateUnread;

    BYTE layout = 0;
    m_strFwVersion = FormatFwVersion(block, mode, true, &layout);
    DevLib_GetManufacturerString(&m_strManufacturer);
    const BOOL modeRead = SetBootModeFlags(id);
    BYTE runFlag = 0;
    const BOOL runRead = GetRunCodeFlag(&runFlag);
    m_bInRom = runFlag == 1 ? 0 : 1;
    m_bChipStateUnread = !(idRead && runRead && modeRead);
    return 1;
}

BOOL CMpFlow::MP_GetFwVersionText() {
    if (!m_hDevice) return 1;
    BYTE block[STATUS_BLOCK_SIZE] = {};
    DevLib_GetDevStatus(m_hDevice, 0, STATUS_BLOCK_SIZE, block, m_uDevIndex);
    BYTE mode = 0xFF;
    ReadMem(0xC2A8, 1, &mode);
    BYTE layout = 0;
    m_strFwVersion = FormatFwVersion(block, mode, true, &layout);
    return 1;
}

BOOL CMpFlow::MP_GetDeviceListText() {
    if (!m_hDevice) {
        SetNoDeviceTexts();
        return 1;
    }
    m_strDeviceStatus = L"USB Audio Connected";
    BYTE block[STATUS_BLOCK_SIZE] = {};
    DevLib_ReadStatusBlock(m_hDevice, block, m_uDevIndex);
    BYTE mode = 0xFF;
    const ChipIdBytes id = RefreshChipState(&mode);
    const bool idRead = !m_bChipStateUnread;

    BYTE layout = 0;
    m_strFwVersion = FormatFwVersion(block, mode, false, &layout);
    m_strFwVersion2 = m_strFwVersion;
    if (layout != 1 && layout != 2) {
        const BYTE* r = ValidVersionRecord(block);
        m_strFwVersion2.Format(L"0x%02X-%02X%02X-%02X%02X", r[3], r[4], r[5], r[6], r[7]);
    }

    DevLib_GetVidPidBcdManufacturer(m_hDevice, &m_wVid, &m_wPid, &m_wRev, &m_strManufacturer);
    DevLib_GetSerialNumberString(m_hDevice, &m_strSerialNumber);
    m_strDeviceShortId.Format(L"VID_%04X&PID_%04X", m_wVid, m_wPid);
    m_strDeviceEntry.Format(L"VID_%04X&PID_%04X&REV_%04X", m_wVid, m_wPid, m_wRev);
    CString friendly;
    DevLib_GetFriendlyName(m_hDevice, &friendly);
    m_strListingText.Format(L"%s&%s", friendly.GetString(), m_strDeviceEntry.GetString());

    BYTE runFlag = 0;
    const BOOL runRead = GetRunCodeFlag(&runFlag);
    m_bInRom = runFlag == 1 ? 0 : 1;
    DevLib_GetPortAndHub(m_hDevice, &m_uPortAddress, &m_uHub);
    const BOOL modeRead = SetBootModeFlags(id);
    m_bChipStateUnread = !(idRead && runRead && modeRead);
    m_strRefreshText.Empty();
    return 1;
}
