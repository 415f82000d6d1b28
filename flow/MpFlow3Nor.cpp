// The NOR flash steps: the chip erase, data in 4096-byte pieces, the read-back and empty check
// through the serial-flash read, and the device-side tag.
#include "device/DevLib.h"
#include "flow/MpFlow3.h"
#include "flow/MpFlow3Pieces.h"
#include "platform/kernel/thread.h"

using mpflow3::MovePieces;

namespace {

constexpr int kEraseTries = 3;
constexpr DWORD kErasePauseMs = 128;
constexpr DWORD kEraseProgress = 30;

}  // namespace

BOOL CMpFlow3::MP_EraseNORFlash() {
    BOOL result = 0;
    for (int attempt = 0; attempt < kEraseTries; ++attempt) {
        if (IsStopRequested()) {
            result = 0;
            break;
        }
        result = m_hDevice ? DevLib_EraseFlash(m_hDevice, m_uDevIndex) : 0;
        if (result) break;
        Sleep(kErasePauseMs);
    }
    NotifyUI(WM_UI_PROGRESS, kEraseProgress, 0);
    return result;
}

BOOL CMpFlow3::MP_WriteNORFlash(const BYTE* image, DWORD size, DWORD) {
    NotifyUI(WM_UI_STATUS, IDS_STEP_DOWNLOAD, 0);
    if (size == 0) return 0;
    return MovePieces(size, NOR_PIECE_SIZE, 50, 20, size, [&](DWORD offset, DWORD length) {
        return MP_NORFlashWriteRetry(offset, length, image + offset);
    });
}

BOOL CMpFlow3::MP_VerifyNORFlash(BYTE* buffer, DWORD size) {
    NotifyUI(WM_UI_STATUS, IDS_STEP_VERIFY, 0);
    if (size == 0) return 0;
    return MovePieces(size, NOR_PIECE_SIZE, 70, 20, size, [&](DWORD offset, DWORD length) {
        return MP_SPIFlashReadRetry(offset, length, buffer + offset);
    });
}

BOOL CMpFlow3::MP_CheckNORFlashEmpty(BYTE* buffer, DWORD size) {
    NotifyUI(WM_UI_STATUS, IDS_STEP_CHECK_EMPTY, 0);
    if (size == 0) return 0;
    BOOL result = MovePieces(size, NOR_PIECE_SIZE, 30, 20, size, [&](DWORD offset, DWORD length) {
        return MP_SPIFlashReadRetry(offset, length, buffer + offset);
    });
    if (!result) return 0;
    return mpflow3::AllErased(buffer, size) ? result : 0;
}

BOOL CMpFlow3::MP_WriteNORFlashTag() {
    NotifyUI(WM_UI_STATUS, IDS_STEP_WRITE_TAG, 0);
    if (!m_hDevice) return 0;
    return DevLib_NorFlash_WriteTag(m_hDevice, m_uDevIndex);
}
