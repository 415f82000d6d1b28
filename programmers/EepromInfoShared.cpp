// What both EEPROM leaves share: the read, the end of the erase, the countdown and the silent file
// operations of the command line.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/AppGlobals.h"
#include "app/MainDlgText.h"
#include "platform/kernel/thread.h"
#include "programmers/EepromInfo.h"
#include "programmers/SilentImage.h"
#include "support/FileUtil.h"
#include "support/Settings.h"
#include "worker/StatusReport.h"

namespace {

// Two countdown steps of this pause make the two seconds before the pass is posted.
constexpr DWORD kCountdownPauseMs = 1000;

}  // namespace

BOOL CEepromInfo::ImageWritable(const BYTE* image, DWORD size, DWORD minimumSize) {
    // The size > 0 test matters only when minimumSize is 0; the callers here pass 1 or
    // EEPROM_TAG_ADDRESS + 1, which already imply it.
    if (image && size >= minimumSize && size > 0) return TRUE;
    NotifyUI(WM_UI_FAIL, IDS_LOAD_FILE_FAIL, 0);
    return FALSE;
}

void CEepromInfo::SaveSNCountdown() {
    if (g_CmdLineMode || GetConfigInt(0, kSettingsSection, "SaveSN") == 0) return;
    // The countdown shows "2" and then "1", each followed by a status notice and a one-second
    // pause; the callers post the pass after it returns.
    for (const wchar_t* text : {L"2", L"1"}) {
        ShowCountdownText(text);
        NotifyUI(WM_UI_STATUS, 0, 0);
        Sleep(kCountdownPauseMs);
    }
}

BOOL CEepromInfo::ReadWhole(Width width) {
    if (!MP_OpenRomDevice()) return FALSE;
    // The read buffer is sized to g_uImageSize, so everything read from the chip fits in it.
    if (!AllocReadBuffer(g_uImageSize)) {
        NotifyUI(WM_UI_FAIL, IDS_MALLOC_DATA_FAIL, 0);
        return FALSE;
    }
    BOOL read = width == Width::Bits16 ? MP_ReadEEPROM16(m_pReadBuffer, g_uImageSize)
                                       : MP_ReadEEPROM8(m_pReadBuffer, g_uImageSize);
    if (!read) {
        NotifyUI(WM_UI_FAIL, IDS_READ_EEPROM_FAIL, 0);
        return FALSE;
    }
    // A read always ends in the new code, whatever the step mask says.
    return FinishReadInNewCode(IDS_READ_EEPROM_PASS);
}

BOOL CEepromInfo::EEU16_Read() { return ReadWhole(Width::Bits16); }
BOOL CEepromInfo::EEU8_Read() { return ReadWhole(Width::Bits8); }

// Callers hand over the erase result, and this method reports it, so the erase itself is never
// repeated here.
BOOL CEepromInfo::FinishErase(BOOL erased) {
    if (!erased) {
        NotifyUI(WM_UI_FAIL, IDS_ERASE_EEPROM_FAIL, 0);
        return FALSE;
    }
    // result starts as the erase result, so when the reset bit is clear the erase value itself is
    // returned, and the pass is posted only when that value is exactly 1.
    BOOL result = erased;
    if (g_uUpdateStepMask & STEP_RESET_TO_NEW_CODE) {
        result = ResetToNewCode();
        if (!result) {
            NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
            return FALSE;
        }
    }
    if (result == 1) {
        NotifyUI(WM_UI_PROGRESS, 100, 0);
        NotifyUI(WM_UI_PASS, IDS_ERASE_EEPROM_PASS, 0);
    }
    return result;
}

BOOL CEepromInfo::SilenceWrite(CString file, Width width, const wchar_t* scopeName) {
    CTraceScope scope{scopeName, FALSE, TRACE_FLOW};
    // Loading and checking the image must both succeed; the download then posts its own failure or
    // pass.
    if (!LoadSilentImage(*this, file, scope) || !CheckSilentImage(*this, scope)) return FALSE;
    return width == Width::Bits16 ? EEU16_Download() : EEU8_Download();
}

BOOL CEepromInfo::SilenceRead(CString file, Width width, FileForm form) {
    // ReadWhole has already posted the read pass, so a file that cannot be written afterwards adds
    // a read failure after that pass.
    BOOL result = ReadWhole(width);
    if (!result) return FALSE;
    // The folders of the path are created first so that the file can be written into a new folder.
    CreateDirectoryPath(file);
    BOOL written = form == FileForm::Binary
                       ? WriteBufferToFile(m_pReadBuffer, m_uReadBufferSize, file)
                       : WriteBufferAsHexText(m_pReadBuffer, m_uReadBufferSize, file);
    // A read whose file cannot be written has not done its job.
    if (!written) {
        NotifyUI(WM_UI_FAIL, IDS_READ_EEPROM_FAIL, 0);
        return FALSE;
    }
    return result;
}

BOOL CEepromInfo::SilenceVerify(CString file, Width width, const wchar_t* scopeName) {
    CTraceScope scope{scopeName, FALSE, TRACE_FLOW};
    // An image the write would refuse is no image the chip could match.
    if (!LoadSilentImage(*this, file, scope) || !CheckSilentImage(*this, scope)) return FALSE;
    // The minimum matches what each download demands, EEPROM_TAG_ADDRESS + 1 bytes for 16 bits and
    // 1 byte for 8 bits.
    if (!ImageWritable(m_pFileImage, m_uFileImageSize,
                       width == Width::Bits16 ? EEPROM_TAG_ADDRESS + 1 : 1))
        return FALSE;
    // g_uImageSize is set to the file size so that ReadWhole reads exactly as many bytes as the
    // image holds; the global keeps this value for later reads and erases.
    g_uImageSize = m_uFileImageSize;
    if (!ReadWhole(width)) return FALSE;
    // The downloads leave the tag at address 1 whatever the image holds there.
    std::vector<BYTE> expected(m_pFileImage, m_pFileImage + m_uFileImageSize);
    // An 8-bit image that is no longer than EEPROM_TAG_ADDRESS bytes is compared unpatched,
    // because it never reaches the tag byte.
    if (expected.size() > EEPROM_TAG_ADDRESS) expected[EEPROM_TAG_ADDRESS] = EEPROM_TAG;
    // The size test comes before std::equal so that the comparison never reads past the end of the
    // read buffer.
    if (m_uReadBufferSize < expected.size() ||
        !std::equal(expected.begin(), expected.end(), m_pReadBuffer)) {
        // A mismatch only sets g_LastStatus and posts no failure, unlike the other failures in
        // this file.
        g_LastStatus = IDS_COMPARE_DATA_FAIL;
        return FALSE;
    }
    return TRUE;
}

BOOL CEepromInfo::EEU16_Silence_WriteBin(CString file) {
    return SilenceWrite(file, Width::Bits16, L"CEepromInfo::EEU16_Silence_WriteBin");
}
// The serial number is dropped, so this write does the same as the plain binary write.
BOOL CEepromInfo::EEU16_Silence_WriteSNBin(CString file, CString) {
    return SilenceWrite(file, Width::Bits16, L"CEepromInfo::EEU16_Silence_WriteSNBin");
}
BOOL CEepromInfo::EEU16_Silence_ReadBin(CString file) {
    return SilenceRead(file, Width::Bits16, FileForm::Binary);
}
BOOL CEepromInfo::EEU16_Silence_VerifyBin(CString file) {
    return SilenceVerify(file, Width::Bits16, L"CEepromInfo::EEU16_Silence_VerifyBin");
}
BOOL CEepromInfo::EEU16_Silence_ReadHex(CString file) {
    return SilenceRead(file, Width::Bits16, FileForm::HexText);
}

BOOL CEepromInfo::EEU8_Silence_WriteBin(CString file) {
    return SilenceWrite(file, Width::Bits8, L"CEepromInfo::EEU8_Silence_WriteBin");
}
// The serial number is dropped here as well, as in the 16-bit method.
BOOL CEepromInfo::EEU8_Silence_WriteSNBin(CString file, CString) {
    return SilenceWrite(file, Width::Bits8, L"CEepromInfo::EEU8_Silence_WriteSNBin");
}
BOOL CEepromInfo::EEU8_Silence_ReadBin(CString file) {
    return SilenceRead(file, Width::Bits8, FileForm::Binary);
}
BOOL CEepromInfo::EEU8_Silence_VerifyBin(CString file) {
    return SilenceVerify(file, Width::Bits8, L"CEepromInfo::EEU8_Silence_VerifyBin");
}
BOOL CEepromInfo::EEU8_Silence_ReadHex(CString file) {
    return SilenceRead(file, Width::Bits8, FileForm::HexText);
}

namespace {

// The bit stays in the global step mask after the erase, so later downloads and erases see it too.
void SetResetBit(DWORD flag) {
    if (flag) {
        g_uUpdateStepMask |= STEP_RESET_TO_NEW_CODE;
    } else {
        g_uUpdateStepMask &= ~STEP_RESET_TO_NEW_CODE;
    }
}

}  // namespace

// A non-zero flag makes the erase end with a reset into the new code, and zero makes it skip the
// reset.
BOOL CEepromInfo16_USB::Silence_Erase(DWORD flag) {
    SetResetBit(flag);
    return EEU16_Erase();
}

BOOL CEepromInfo8_USB::Silence_Erase(DWORD flag) {
    SetResetBit(flag);
    return EEU8_Erase();
}
