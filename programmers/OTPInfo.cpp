// The OTP memory-info leaf: splits a firmware image into the code part (built around the small
// cache-code item) and the configuration part (the rest of the block), writes each as a block
// through the write engine, reads the live blocks back and joins them into one image again, and
// answers the silent file operations of the command line.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/AppGlobals.h"
#include "configblock/ByteOrder.h"
#include "configblock/OtpImageParts.h"
#include "programmers/OTPInfo.h"
#include "programmers/OTPTrace.h"
#include "programmers/SilentImage.h"
#include "support/FileUtil.h"
#include "worker/StatusReport.h"

namespace {

constexpr DWORD kPartHeadLength = 15;  // the header, HWAPVersion and EEPInfo of a joined block

enum SelectResult { kSelectUnusable = 0, kSelectBuilt = 1, kSelectAbsent = 2 };

void PutHead(BYTE* part, BYTE chipCode, BYTE variant, DWORD length, BYTE count) {
    part[2] = static_cast<BYTE>(chipCode << 3 | variant);
    WriteU16LE(part + 3, static_cast<WORD>(length));
    part[5] = count;
}

// Replaces buffer by a new one of size bytes filled with 0xFF; FALSE when it cannot be made.
BOOL Renew(BYTE*& buffer, DWORD& bufferSize, DWORD size) {
    std::free(buffer);
    buffer = static_cast<BYTE*>(std::malloc(size ? size : 1));
    bufferSize = buffer ? size : 0;
    if (!buffer) return FALSE;
    std::memset(buffer, 0xFF, size);
    return TRUE;
}

}  // namespace

int COTPInfo::SelectPart(const BYTE* image, DWORD size, int kind) {
    if (!image) return kSelectUnusable;
    OtpImageParts parts;
    if (BuildOtpImageParts(image, std::min<DWORD>(size, CDescContainer::kMaxBlockBytes),
                           m_ImageChipCode, OtpPartsFor::Programmer, parts) != OtpPartsStatus::Ok) {
        return kSelectUnusable;
    }
    const std::vector<BYTE>& wanted = kind == 0 ? parts.code : parts.config;
    BYTE*& buffer = kind == 0 ? m_pFurtherImage : m_pSecondImage;
    DWORD& bufferSize = kind == 0 ? m_uFurtherImageSize : m_uSecondImageSize;
    if (wanted.empty()) {
        m_uOtpBytesUsed = bufferSize;
        return kSelectAbsent;
    }
    DWORD length = static_cast<DWORD>(wanted.size());
    if (!Renew(buffer, bufferSize, length)) return kSelectUnusable;
    std::memcpy(buffer, wanted.data(), length);
    m_uOtpBytesUsed = length;
    // The engine compares the read-back block with the image copy.
    if (!Renew(m_pImageCopy, m_uImageCopySize, length)) return kSelectUnusable;
    std::memcpy(m_pImageCopy, buffer, length);
    OTPWritePart = {static_cast<BYTE>(kind == 0), buffer, static_cast<WORD>(length)};
    return kSelectBuilt;
}

int COTPInfo::OTP_SelectPartOfFileImage(int kind) {
    return SelectPart(m_pFileImage, m_uFileImageSize, kind);
}

int COTPInfo::OTP_SelectPartOfUpdateImage(int kind) {
    return SelectPart(m_pUpdateImage, m_uUpdateImageSize, kind);
}

BOOL COTPInfo::PartsFit(bool fileImage) {
    // Both parts are laid out and placed before any cell is programmed, so a configuration part
    // that cannot follow never leaves its code part alone in the OTP.
    DWORD lengths[2] = {};
    int built = 0;
    for (int kind = 0; kind < 2; ++kind) {
        OTPWritePart = {};
        int selected = fileImage ? OTP_SelectPartOfFileImage(kind)
                                 : OTP_SelectPartOfUpdateImage(kind);
        if (selected == kSelectUnusable) {
            NotifyUI(WM_UI_FAIL, IDS_GET_VD_CODE_FAIL, 0);
            return FALSE;
        }
        if (selected == kSelectBuilt) lengths[built++] = OTPWritePart.length;
    }
    OTPWritePart = {};
    if (built < 2) return TRUE;  // one part alone meets the engine's own checks
    ResetOTPReadFailures();
    DWORD freeBytes = ComputeOTPSpace(MP_OTPGetOccupiedCodeBytes(), {}, 0, false).free;
    const int entries = built;
    int freeVD = MP_OTPGetFreeVDNum();
    if (ReadFailed()) return FALSE;
    if (freeVD < entries) {
        NotifyUI(WM_UI_FAIL, IDS_NOT_ENOUGH_VD_BLOCK, 0);
        return FALSE;
    }
    if (lengths[0] + lengths[1] > freeBytes) {
        NotifyUI(WM_UI_FAIL, IDS_CODE_EXCEED_MAX_LENGTH, 0);
        return FALSE;
    }
    // The configuration part's questions, with the room the code part leaves, come before any
    // cell is programmed: a No must not leave the code part alone in the OTP.
    if (!MP_OTPOperatorContinues(freeBytes - lengths[0], freeVD - (entries - 1)))
        return MP_OTPRefuseUpdate();
    m_bLowSpaceAnswered = 1;
    return TRUE;
}

BOOL COTPInfo::WriteParts(bool fileImage, BOOL& result, bool& wrote) {
    wrote = false;
    m_bLowSpaceAnswered = 0;
    // The parts' entries stay pending until both are written; then they go live together and
    // the older download is retired. A part that fails leaves the older download live.
    m_bHoldParts = 1;
    m_iPendingCount = 0;
    BOOL done = PartsFit(fileImage) && WriteEachPart(fileImage, result, wrote);
    m_bHoldParts = 0;
    if (done) {
        done = MP_OTPCommitParts();
        if (!done) result = FALSE;
    } else if (!MP_OTPDropParts()) {
        result = FALSE;
    }
    m_bLowSpaceAnswered = 0;
    return done;
}

BOOL COTPInfo::WriteEachPart(bool fileImage, BOOL& result, bool& wrote) {
    for (int kind = 0; kind < 2; ++kind) {
        OTPWritePart = {};
        int selected = fileImage ? OTP_SelectPartOfFileImage(kind)
                                 : OTP_SelectPartOfUpdateImage(kind);
        if (selected == kSelectAbsent) continue;
        if (selected == kSelectUnusable) {
            NotifyUI(WM_UI_FAIL, IDS_GET_VD_CODE_FAIL, 0);
            return FALSE;
        }
        NotifyUI(WM_UI_STATUS, IDS_STEP_DOWNLOAD, 0);
        result = OTP_CheckSpaceAndUpdate(OTPWritePart.data, OTPWritePart.length);
        wrote = true;
        if (!result) return FALSE;
    }
    return TRUE;
}

BOOL COTPInfo::OTP_ForNormalDownload() {
    CTraceScope scope = OTPStepScope(L"COTPInfo::OTP_ForNormalDownload", TRACE_FLOW);
    BOOL result = FALSE;
    bool wrote = false;
    if (!WriteParts(true, result, wrote)) return FALSE;
    if (g_uUpdateStepMask & STEP_RESET_TO_NEW_CODE) {
        NotifyUI(WM_UI_STATUS, IDS_RESET_TO_NEW_CODE, 0);
        BOOL reset = MP_ResetAndReopen(9, 0);
        if (!reset) {
            TraceLog(&scope, L"Device ResetToRom Fail\n");
            NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
            return FALSE;
        }
        return reset;
    }
    return wrote ? result : FALSE;
}

BOOL COTPInfo::OTP_Download() {
    CTraceScope scope = OTPStepScope(L"COTPInfo::OTP_Download", TRACE_FLOW);
    DWORD status = IDS_DOWNLOAD_OTP_PASS;
    if (!PreActionForUnifold(status)) {
        NotifyUI(WM_UI_FAIL, status, 0);
        return FALSE;
    }
    BOOL result = MP_OpenRomDevice();
    if (result) {
        result = OTP_ForNormalDownload();
        if (result == 1) {
            NotifyUI(WM_UI_PROGRESS, 100, 0);
            NotifyUI(WM_UI_PASS, IDS_DOWNLOAD_OTP_PASS, 0);
        }
    }
    OTPWritePart = {};
    if (!g_CmdLineMode) MP_GetFwVersionText();
    return result;
}

BOOL COTPInfo::OTP_Update() {
    CTraceScope scope = OTPStepScope(L"COTPInfo::OTP_Update", TRACE_FLOW);
    BOOL result = MP_OpenRomDevice();
    if (result) {
        BOOL written = FALSE;
        bool wrote = false;
        if (!WriteParts(false, written, wrote)) {
            result = FALSE;
        } else {
            if (wrote) result = written;
            if (g_uUpdateStepMask & STEP_RESET_TO_NEW_CODE) {
                NotifyUI(WM_UI_STATUS, IDS_RESET_TO_NEW_CODE, 0);
                result = MP_ResetAndReopen(9, 0);
                if (!result) {
                    TraceLog(&scope, L"Device ResetToRom Fail\n");
                    NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
                    return FALSE;
                }
            }
            if (result == 1) {
                NotifyUI(WM_UI_PROGRESS, 100, 0);
                NotifyUI(WM_UI_PASS, IDS_UPDATE_OTP_PASS, 0);
            }
        }
    }
    OTPWritePart = {};
    MP_GetFwVersionText();
    return result;
}

BOOL COTPInfo::ReadBlock(BOOL code, BYTE*& buffer, DWORD& length) {
    buffer = nullptr;
    length = 0;
    // The highest live entry of the kind gives both address and length, so a block of the other
    // kind with the same length is never read in its place.
    BYTE flag = code ? OTP_VD_CODE : OTP_VD_CONFIG;
    OTPVDEntry entry;
    for (int i = OTP_VD_COUNT - 1; i >= 0 && entry.byFlag != flag; --i) {
        BYTE bytes[OTP_VD_ENTRY_SIZE] = {};
        // An entry that cannot be read is no sign of a blank OTP.
        if (!OTPRead(OTPVDEntryAddress(i), OTP_VD_ENTRY_SIZE, bytes)) return FALSE;
        if (bytes[4] == flag) entry = OTPVDEntry::From(bytes);
    }
    if (entry.byFlag != flag || entry.Length() == 0) return TRUE;
    length = entry.Length();
    buffer = static_cast<BYTE*>(std::malloc(length));
    if (!buffer) {
        length = 0;
        return FALSE;
    }
    std::memset(buffer, 0xFF, length);
    if (!OTP_ReadEx_Cmd2(entry.Address(), static_cast<WORD>(length), buffer, code)) {
        std::free(buffer);
        buffer = nullptr;
        length = 0;
        return FALSE;
    }
    MP_OTPGetCorrectCodeData(entry.Address(), static_cast<WORD>(length), buffer);
    return TRUE;
}

BOOL COTPInfo::JoinBlocks(const BYTE* code, DWORD codeLength, const BYTE* config,
                          DWORD configLength) {
    // The configuration block's head (its header and header items) stands in the code block too.
    CDescContainer container;
    const CDescHeader* header = nullptr;
    DWORD head = 0;
    if (code && config) {
        container.LoadBlock(config, configLength);
        header = container.ReadHeader();
        head = header ? static_cast<DWORD>(container.CursorOffset()) : kPartHeadLength;
    }
    // A configuration block too short for its head cannot follow the code block.
    bool both = code && config && configLength >= head;
    const BYTE* single = code ? code : config;
    DWORD total = both ? codeLength + configLength - head : (code ? codeLength : configLength);
    if (!AllocReadBuffer(total)) return FALSE;
    if (!both) {
        std::memcpy(m_pReadBuffer, single, total);
        return TRUE;
    }
    std::memcpy(m_pReadBuffer, code, codeLength);
    std::memcpy(m_pReadBuffer + codeLength, config + head, configLength - head);
    BYTE chipCode = header ? header->m_chipCode : static_cast<BYTE>(config[2] >> 3);
    int count = header ? header->m_count + container.HeaderItemCount() + 1 : 3;
    PutHead(m_pReadBuffer, chipCode, kOtpVariantJoined, total, static_cast<BYTE>(count));
    return TRUE;
}

BOOL COTPInfo::OTP_Read() {
    CTraceScope scope = OTPStepScope(L"COTPInfo::OTP_Read", TRACE_FLOW);
    if (!MP_OpenRomDevice()) return FALSE;
    BYTE* code = nullptr;
    BYTE* config = nullptr;
    DWORD codeLength = 0, configLength = 0;
    BOOL read = ReadBlock(TRUE, code, codeLength) && ReadBlock(FALSE, config, configLength);
    auto release = [&] {
        std::free(code);
        std::free(config);
    };
    if (!read) {
        NotifyUI(WM_UI_FAIL, IDS_READ_OTP_FAIL, 0);
        release();
        return FALSE;
    }
    // A configuration part split off a code part is no image without its code block.
    const bool configPart =
        config && configLength > 2 && (config[2] & 7) == kOtpVariantConfigPart;
    if (!code && (!config || configPart)) {
        // Nothing complete to read is a failure, not a pass over the previous read-back buffer;
        // the chip still leaves its ROM code.
        release();
        MP_ResetAndReopen(9, 0);
        NotifyUI(WM_UI_FAIL, IDS_OTP_CODE_NOT_EXIST, 0);
        return FALSE;
    }
    BOOL joined = JoinBlocks(code, codeLength, config, configLength);
    release();
    if (!joined) {
        NotifyUI(WM_UI_FAIL, IDS_MALLOC_DATA_FAIL, 0);
        return FALSE;
    }
    return FinishReadInNewCode(IDS_READ_OTP_PASS);
}

BOOL COTPInfo::Silence_OTPWriteBin(CString file) {
    CTraceScope scope{L"COTPInfo::Silence_OTPWriteBin", FALSE, TRACE_FLOW};
    if (!LoadSilentImage(*this, file, scope) || !CheckSilentImage(*this, scope)) return FALSE;
    return OTP_Download();
}

BOOL COTPInfo::Silence_OTPWriteSNBin(CString file, CString) { return Silence_OTPWriteBin(file); }

BOOL COTPInfo::Silence_OTPReadBin(CString file) {
    BOOL result = OTP_Read();
    if (!result) return FALSE;
    CreateDirectoryPath(file);
    // A read whose file cannot be written has not done its job.
    if (!WriteBufferToFile(m_pReadBuffer, m_uReadBufferSize, file)) {
        NotifyUI(WM_UI_FAIL, IDS_READ_OTP_FAIL, 0);
        return FALSE;
    }
    return result;
}

BOOL COTPInfo_USB::Read() { return OTP_Read(); }
BOOL COTPInfo_USB::Erase() { return 0; }
BOOL COTPInfo_USB::Update() { return OTP_Update(); }
BOOL COTPInfo_USB::Download() { return OTP_Download(); }
BOOL COTPInfo_USB::Silence_WriteBin(CString file) { return Silence_OTPWriteBin(file); }
BOOL COTPInfo_USB::Silence_WriteSNBin(CString file, CString serialNumber) {
    return Silence_OTPWriteSNBin(file, serialNumber);
}
BOOL COTPInfo_USB::Silence_ReadBin(CString file) { return Silence_OTPReadBin(file); }
BOOL COTPInfo_USB::Silence_VerifyBin(CString) { return 0; }
BOOL COTPInfo_USB::Silence_ReadHex(CString) { return 0; }
BOOL COTPInfo_USB::Silence_Erase(DWORD) { return 0; }
