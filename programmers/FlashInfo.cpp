// The operations shared by the SPI and the NOR flash leaves: the download with the device's own
// data carried into the image, and the silent file operations of the command line.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/AppGlobals.h"
#include "app/MainDlgText.h"
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "platform/kernel/thread.h"
#include "platform/user/messagebox.h"
#include "programmers/FlashInfo.h"
#include "support/FileUtil.h"
#include "support/Settings.h"
#include "support/TraceLog.h"
#include "worker/StatusReport.h"

namespace {

constexpr DWORD kLongItemHeader = 4;
// A failed load keeps a firmware image of at least this size that is already held.
constexpr DWORD kKeptImageSize = 0x10000;

void TraceFailure(CTraceScope& scope, const wchar_t* line) {
    TraceLog(&scope, L"----------------: ");
    TraceLogRaw(&scope, line);
}

bool DialogMode() { return !g_CmdLineMode; }

// Image chip code 8 and 9 are one chip for the image check.
bool ImageFitsChip(BYTE imageCode, BYTE iniCode) {
    if (imageCode == iniCode) return true;
    return (imageCode == 8 && iniCode == 9) || (imageCode == 9 && iniCode == 8);
}

// The flash holds the image when every byte matches but the two tag bytes at tag (none when
// tag is past the image), which may hold what a sound update or start leaves there: erased (the
// update writes them last, or not at all), cleared, or the image's own.
bool FlashHoldsImage(const BYTE* image, const BYTE* flash, DWORD size, DWORD tag) {
    if (tag >= size || size - tag < 2) return std::memcmp(image, flash, size) == 0;
    if (std::memcmp(image, flash, tag) != 0 ||
        std::memcmp(image + tag + 2, flash + tag + 2, size - tag - 2) != 0) {
        return false;
    }
    const BYTE t0 = flash[tag], t1 = flash[tag + 1];
    return (t0 == 0xFF && t1 == 0xFF) || (t0 == 0x00 && t1 == 0x00) ||
           (t0 == image[tag] && t1 == image[tag + 1]);
}

}  // namespace

FlashHeaderWalk WalkFlashHeader(const BYTE* header, DWORD size, BYTE type) {
    FlashHeaderWalk walk;
    if (!header || size < FLASH_HEADER_ITEMS) return walk;
    DWORD pos = FLASH_HEADER_ITEMS;
    for (DWORD i = 0; i < header[FLASH_HEADER_COUNT]; ++i) {
        if (pos >= size) return walk;
        const bool isLong = header[pos] == FLASH_LONG_ITEM;
        DWORD length = header[pos];
        if (isLong) {
            if (size - pos < kLongItemHeader) return walk;
            length = header[pos + 2] | static_cast<DWORD>(header[pos + 3]) << 8;
            if (length < kLongItemHeader) return walk;
        }
        if (length == 0 || length > size - pos) return walk;
        if (isLong && header[pos + 1] == type && !walk.found) {
            walk.found = true;
            walk.item = {pos, length};
        }
        pos += length;
    }
    walk.ok = true;
    walk.end = pos;
    return walk;
}

BOOL CFlashInfo::FFU_CheckSPICodeExist(BYTE* buffer, WORD* length) {
    std::vector<BYTE> header(FLASH_HEADER_SIZE, 0);
    if (!MP_SPIFlashReadRetry(FLASH_HEADER_OFFSET, FLASH_HEADER_SIZE, header.data())) {
        return FLASH_HEADER_UNREAD;
    }
    if (header[0] != FLASH_HEADER_MARK) {
        MessageBoxW(nullptr, L"SPI code not exist.", L"Error", MB_OK);
        return 0;
    }
    const FlashHeaderWalk walk = WalkFlashHeader(header.data(), FLASH_HEADER_SIZE,
                                                 FLASH_ITEM_DEVICE_DATA);
    if (!walk.found) return 0;
    // An item longer than the caller's space is not carried at all.
    const DWORD data = walk.item.length - kLongItemHeader;
    if (!buffer || !length || data > *length) return 0;
    std::memcpy(buffer, &header[walk.item.offset + kLongItemHeader], data);
    *length = static_cast<WORD>(data);
    return 1;
}

BOOL CFlashInfo::CarryDeviceDataItem() {
    BYTE data[FLASH_DEVICE_DATA_MAX] = {};
    WORD length = FLASH_DEVICE_DATA_MAX;
    if (m_uFileImageSize <= FLASH_HEADER_OFFSET) return 1;
    // Data the device holds but could not give would be erased with the flash.
    const BOOL exists = FFU_CheckSPICodeExist(data, &length);
    if (exists == FLASH_HEADER_UNREAD) return 0;
    if (!exists) return 1;

    BYTE* header = m_pFileImage + FLASH_HEADER_OFFSET;
    const DWORD space = std::min(FLASH_HEADER_SIZE, m_uFileImageSize - FLASH_HEADER_OFFSET);
    const FlashHeaderWalk walk = WalkFlashHeader(header, space, FLASH_ITEM_DEVICE_DATA);
    const DWORD total = length + kLongItemHeader;
    DWORD at = 0;
    if (walk.found) {
        // Rewritten in place only when the items behind it stay where they are.
        if (walk.item.length != total) return 1;
        at = walk.item.offset;
    } else {
        if (!walk.ok || space - walk.end < total || header[FLASH_HEADER_COUNT] == 0xFF) return 1;
        at = walk.end;
        ++header[FLASH_HEADER_COUNT];
    }
    header[at] = FLASH_LONG_ITEM;
    header[at + 1] = FLASH_ITEM_DEVICE_DATA;
    header[at + 2] = static_cast<BYTE>(total & 0xFF);
    header[at + 3] = static_cast<BYTE>(total >> 8);
    std::memcpy(header + at + kLongItemHeader, data, length);
    return 1;
}

BOOL CFlashInfo::CarryFlashSector() {
    std::vector<BYTE> sector(FLASH_KEPT_SECTOR_SIZE, 0);
    if (!MP_SPIFlashReadRetry(FLASH_KEPT_SECTOR, FLASH_KEPT_SECTOR_SIZE, sector.data())) return 0;
    std::memcpy(m_pFileImage + FLASH_KEPT_SECTOR, sector.data(), FLASH_KEPT_SECTOR_SIZE);
    return 1;
}

BOOL CFlashInfo::CheckDownloadImage(WORD vid, WORD pid) {
    bool fits = ImageFitsUpdate(m_pFileImage, m_uFileImageSize) != 0;
    if (fits && KeepsDeviceDataItem(vid, pid)) {
        fits = m_uFileImageSize >= FLASH_HEADER_OFFSET + FLASH_HEADER_ITEMS;
    }
    if (fits && KeepsFlashSector(vid, pid)) {
        fits = m_uFileImageSize >= FLASH_KEPT_SECTOR + FLASH_KEPT_SECTOR_SIZE;
    }
    if (!fits) NotifyUI(WM_UI_FAIL, IDS_LOAD_FILE_FAIL, 0);
    return fits ? 1 : 0;
}

void CFlashInfo::CountDownBeforePass() {
    if (!DialogMode() || GetConfigInt(0, kSettingsSection, "SaveSN") == 0) return;
    for (const wchar_t* text : {L"2", L"1"}) {
        ShowCountdownText(text);
        NotifyUI(WM_UI_STATUS, 0, 0);
        Sleep(1000);
    }
}

BOOL CFlashInfo::FFU_Download() {
    CTraceScope scope{L"CFlashInfo::FFU_Download", FALSE, TRACE_FLOW};
    DWORD errorId = IDS_FIRMWARE_UPDATE_PASS;
    if (g_CustomizeUI == 6 && !PreActionForUnifold(errorId)) {
        NotifyUI(WM_UI_FAIL, errorId, 0);
        return 0;
    }
    WORD vid = 0, pid = 0, rev = 0;
    DevLib_GetVidPidBcd(m_hDevice, &vid, &pid, &rev);
    // Nothing touches the chip before the image is known to fit what the update writes.
    if (!CheckDownloadImage(vid, pid)) {
        TraceFailure(scope, L"Load File Data Fail!\n");
        return 0;
    }
    if ((KeepsDeviceDataItem(vid, pid) && !CarryDeviceDataItem()) ||
        (KeepsFlashSector(vid, pid) && !CarryFlashSector())) {
        TraceFailure(scope, L"Read Flash Code Fail\n");
        NotifyUI(WM_UI_FAIL, IDS_READ_FLASH_FAIL, 0);
        return 0;
    }

    BOOL result = 0;
    m_bFinalResetFailed = false;
    const BYTE chipCode = CurrentChipCode();
    const bool opened = chipCode == CHIP_CODE_IMAGE_BEHIND_COPY ||
                        chipCode == CHIP_CODE_IMAGE_AT_64K || MP_OpenRomDevice();
    if (opened) {
        result = FF_Update(m_pFileImage, m_uFileImageSize);
        if (result == 1) {
            CountDownBeforePass();
            DevLib_GetVidPidBcdManufacturer(m_hDevice, &m_wVid, &m_wPid, &m_wRev,
                                            &m_strManufacturer);
            NotifyUI(WM_UI_PROGRESS, 100, 0);
            NotifyUI(WM_UI_PASS, IDS_FIRMWARE_UPDATE_PASS, 0);
        }
    }
    // A device that took the place of one lost in the final reset is not the one updated.
    if (DialogMode() && !m_bFinalResetFailed) {
        BYTE block[STATUS_BLOCK_SIZE] = {};
        if (m_hDevice) DevLib_ReadStatusBlock(m_hDevice, block, m_uDevIndex);
        GetFwInfoCodeVersion(block, m_FwCodeVersion);
        MP_GetFwVersionText();
    }
    return result;
}

BOOL CFlashInfo::SilenceWrite(CString file, const wchar_t* scopeName, bool keepLargeImage) {
    CTraceScope scope{scopeName, FALSE, TRACE_FLOW};
    m_strImagePath = file;
    if (!LoadFwFile()) {
        const bool kept = keepLargeImage && m_pFileImage && m_uFileImageSize >= kKeptImageSize;
        if (!kept) {
            NotifyUI(WM_UI_FAIL, IDS_LOAD_FILE_FAIL, 0);
            TraceLogRaw(&scope, L"Load File Data Fail!\n");
            return 0;
        }
    }
    if (!CheckSilentImage(scope)) return 0;
    return FFU_Download();
}

BOOL CFlashInfo::CheckSilentImage(CTraceScope& scope) {
    if (!ParseFWFile()) {
        NotifyUI(WM_UI_FAIL, IDS_PARSE_FW_FILE_FAIL, 0);
        TraceLogRaw(&scope, L"Parse FW File Fail!\n");
        return 0;
    }
    if (!ImageFitsChip(m_ImageChipCode, CurrentChipCode())) {
        NotifyUI(WM_UI_FAIL, IDS_FW_NOT_FOR_DEVICE, 0);
        TraceLogRaw(&scope, L"Firmware is not for this device\n");
        return 0;
    }
    return 1;
}

BOOL CFlashInfo::FFU_Silence_WriteBin(CString file) {
    return SilenceWrite(file, L"CFlashInfo::FFU_Silence_WriteBin", true);
}

BOOL CFlashInfo::FFU_Silence_WriteSNBin(CString file, CString /*serialNumber*/) {
    return SilenceWrite(file, L"CFlashInfo::FFU_Silence_WriteSNBin", false);
}

BOOL CFlashInfo::SilenceRead(CString file, bool hex) {
    const BOOL result = FF_Read();
    if (!result) return 0;
    // The pass is reported only once the file holds what was read.
    CString path = file;
    CreateDirectoryPath(path);
    const BOOL written = hex ? WriteBufferAsHexText(m_pReadBuffer, m_uReadBufferSize, file)
                             : WriteBufferToFile(m_pReadBuffer, m_uReadBufferSize, file);
    if (!written) {
        NotifyUI(WM_UI_FAIL, IDS_READ_FLASH_FAIL, 0);
        return 0;
    }
    if (result == 1) {
        if (DialogMode()) SaveReadBuffer();
        NotifyUI(WM_UI_PROGRESS, 100, 0);
        NotifyUI(WM_UI_PASS, IDS_READ_FLASH_PASS, 0);
    }
    return result;
}

BOOL CFlashInfo::FFU_Silence_ReadBin(CString file) { return SilenceRead(file, false); }

BOOL CFlashInfo::FFU_Silence_ReadHex(CString file) { return SilenceRead(file, true); }

BOOL CFlashInfo::FFU_Silence_VerifyBin(CString file) {
    CTraceScope scope{L"CFlashInfo::FFU_Silence_VerifyBin", FALSE, TRACE_FLOW};
    m_strImagePath = file;
    if (!LoadFwFile()) {
        NotifyUI(WM_UI_FAIL, IDS_LOAD_FILE_FAIL, 0);
        TraceLogRaw(&scope, L"Load File Data Fail!\n");
        return 0;
    }
    // An image the write would refuse is no image the chip could match.
    if (!CheckSilentImage(scope)) return 0;
    if (!ImageFitsUpdate(m_pFileImage, m_uFileImageSize)) {
        NotifyUI(WM_UI_FAIL, IDS_LOAD_FILE_FAIL, 0);
        TraceLogRaw(&scope, L"Load File Data Fail!\n");
        return 0;
    }
    const DWORD size = m_uFileImageSize;
    // The read starts at flash address 0; it reaches as far as the download put the image.
    const DWORD base = SPIFlashPlacement(CurrentChipCode(), 0, size);
    if (base > ~DWORD{0} - size) {
        g_LastStatus = static_cast<int>(IDS_COMPARE_DATA_FAIL);
        return 0;
    }
    g_uImageSize = base + size;
    const BOOL result = FF_Read();
    if (!result) return 0;
    if (result == 1) {
        if (DialogMode()) SaveReadBuffer();
        NotifyUI(WM_UI_PROGRESS, 100, 0);
    }
    // An image written as simulated OTP is expected as the write laid it out, without tag.
    std::vector<BYTE> expected(m_pFileImage, m_pFileImage + size);
    const bool simulatedOtp = IsSimulatedOTPImage(size);
    if (simulatedOtp && !BuildSimulateOTPImage(expected.data(), size)) {
        NotifyUI(WM_UI_FAIL, IDS_GET_CODE_SIZE_FAIL, 0);
        return 0;
    }
    const DWORD tag = simulatedOtp ? size : TagAddress();
    if (m_uReadBufferSize < base + size ||
        !FlashHoldsImage(expected.data(), m_pReadBuffer + base, size, tag)) {
        g_LastStatus = static_cast<int>(IDS_COMPARE_DATA_FAIL);
        return 0;
    }
    return 1;
}
