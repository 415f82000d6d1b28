// The NOR flash steps: the chip erase, data in 4096-byte pieces, the read-back and empty check
// through the serial-flash read, and the device-side tag.
#include "device/DevLib.h"
#include "flow/MpFlow3.h"
#include "flow/MpFlow3Pieces.h"
#include "platform/kernel/thread.h"

using mpflow3::DataStep;
using mpflow3::TagStep;

namespace {

constexpr int kEraseTries = 3;
constexpr DWORD kErasePauseMs = 128;
constexpr DWORD kEraseProgress = 30;

}  // namespace

// Up to three tries of the device's flash erase. No status id is posted, and a stop request ends
// the tries with 0.
BOOL CMpFlow3::MP_EraseNORFlash() {
    BOOL result = 0;
    for (int attempt = 0; attempt < kEraseTries; ++attempt) {
        if (IsStopRequested()) {
            result = 0;
            break;
        }
        // A missing device handle counts as a failed try, so the pauses still run.
        result = m_hDevice ? DevLib_EraseFlash(m_hDevice, m_uDevIndex) : 0;
        if (result) break;
        // The pause follows every failed try, including the third.
        Sleep(kErasePauseMs);
    }
    // Progress 30 is posted whether the erase succeeded, failed or was stopped.
    NotifyUI(WM_UI_PROGRESS, kEraseProgress, 0);
    return result;
}

BOOL CMpFlow3::MP_WriteNORFlash(const BYTE* image, DWORD size, DWORD) {
    return DataStep(*this, IDS_STEP_DOWNLOAD, NOR_PIECE_SIZE, 50, 20,
                    &CMpFlow::MP_NORFlashWriteRetry, image, size);
}

BOOL CMpFlow3::MP_VerifyNORFlash(BYTE* buffer, DWORD size) {
    return DataStep(*this, IDS_STEP_VERIFY, NOR_PIECE_SIZE, 70, 20,
                    &CMpFlow::MP_SPIFlashReadRetry, buffer, size);
}

// The buffer is filled through the serial-flash read. Only after every piece is read is it tested
// for all 0xFF.
BOOL CMpFlow3::MP_CheckNORFlashEmpty(BYTE* buffer, DWORD size) {
    BOOL result = DataStep(*this, IDS_STEP_CHECK_EMPTY, NOR_PIECE_SIZE, 30, 20,
                           &CMpFlow::MP_SPIFlashReadRetry, buffer, size);
    if (!result) return 0;
    return mpflow3::AllErased(buffer, size) ? result : 0;
}

BOOL CMpFlow3::MP_WriteNORFlashTag() { return TagStep(*this, DevLib_NorFlash_WriteTag); }
