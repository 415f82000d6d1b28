// The serial flash steps that move data in 4096-byte chunks: write, empty check, verify and read.
#include <algorithm>
#include <cstring>

#include "flow/DevFlow.h"
#include "flow/MpFlow2.h"
#include "support/TraceLog.h"
#include "worker/StatusReport.h"

// Maps an image offset to its flash address. Chip code 0x17 shifts by 64 KiB (offset 0x1000 gives
// 0x11000), and 0x1A shifts by the image size (size 0x8000, offset 0x1000 gives 0x9000). Every
// other code writes in place.
DWORD SPIFlashPlacement(BYTE chipCode, DWORD offset, DWORD size) {
    switch (chipCode) {
    case CHIP_CODE_IMAGE_AT_64K:
        return offset + 0x10000;
    case CHIP_CODE_IMAGE_BEHIND_COPY:
        return offset + size;
    default:
        return offset;
    }
}

namespace {

// Callers keep offset below size, so the subtraction cannot wrap. For a 10000-byte image, the
// chunk at offset 8192 is 1808 bytes long.
DWORD ChunkLength(DWORD offset, DWORD size) { return std::min(SPI_CHUNK_SIZE, size - offset); }

// base + done * span / size, in unsigned arithmetic wide enough for any image.
DWORD Progress(DWORD base, DWORD span, DWORD done, DWORD size) {
    // size must be non-zero, which is why each step returns before its loop on size 0. With base
    // 35, span 30 and 4096 of 8192 bytes done, the result is 35 + 15 = 50.
    return base + static_cast<DWORD>(static_cast<unsigned long long>(done) * span / size);
}

bool MovesImage(BYTE chipCode) {
    return chipCode == CHIP_CODE_IMAGE_AT_64K || chipCode == CHIP_CODE_IMAGE_BEHIND_COPY;
}

bool AllErased(const BYTE* data, DWORD length) {
    return std::all_of(data, data + length, [](BYTE b) { return b == 0xFF; });
}

}  // namespace

BOOL CMpFlow2::MP_WriteSPIFlash(const BYTE* image, DWORD size, DWORD) {
    NotifyUI(WM_UI_STATUS, IDS_STEP_DOWNLOAD, 0);
    if (size == 0) return 0;
    BYTE chipCode = CurrentChipCode();
    BOOL result = 0;
    for (DWORD offset = 0; offset < size; offset += SPI_CHUNK_SIZE) {
        if (IsStopRequested()) return 0;
        DWORD length = ChunkLength(offset, size);
        // Each chunk goes to its placed address, while its data comes from the same offset of the
        // image.
        result = MP_SPIFlashWriteRetry(SPIFlashPlacement(chipCode, offset, size), length,
                                       image + offset);
        if (!result) return 0;
        // The write's share runs from 35 to 65 as the last chunk completes.
        NotifyUI(WM_UI_PROGRESS, Progress(35, 30, offset + length, size), 0);
    }
    // Failures return earlier, so this is the last chunk's non-zero result.
    return result;
}

BOOL CMpFlow2::MP_CheckSPIFlashEmpty(BYTE* buffer, DWORD size) {
    CTraceScope scope{L"CMpFlow2::MP_CheckSPIFlashEmpty", FALSE, TRACE_FLOW};
    NotifyUI(WM_UI_STATUS, IDS_STEP_CHECK_EMPTY, 0);
    if (size == 0) return 0;
    BYTE chipCode = CurrentChipCode();
    for (DWORD offset = 0; offset < size; offset += SPI_CHUNK_SIZE) {
        if (IsStopRequested()) return 0;
        DWORD length = ChunkLength(offset, size);
        BOOL read = 1;
        // Chips that move the image have every chunk read, at its placed address.
        if (MovesImage(chipCode)) {
            read = MP_SPIFlashReadRetry(SPIFlashPlacement(chipCode, offset, size), length,
                                        buffer + offset);
        } else if ((offset & 0x3000) == 0) {
            // Only the first 4 KB of every 16 KB is sampled; the rest counts as blank.
            read = MP_SPIFlashReadRetry(offset, length, buffer + offset);
        } else {
            // Offsets are multiples of 0x1000, so 0x4000 is sampled and 0x5000 is not (0x5000 &
            // 0x3000 = 0x1000). The 0xFF fill makes the final check judge only the sampled chunks.
            std::memset(buffer + offset, 0xFF, length);
        }
        if (!read) {
            TraceLog(&scope, L"----------------: ");
            TraceLog(&scope, L"Read Flash Code Fail\n");
            return 0;
        }
        // The empty check's share runs from 5 to 35.
        NotifyUI(WM_UI_PROGRESS, Progress(5, 30, offset + length, size), 0);
    }
    // The whole size bytes of the buffer are tested, filled chunks included.
    return AllErased(buffer, size) ? 1 : 0;
}

BOOL CMpFlow2::MP_VerifySPIFlash(BYTE* buffer, DWORD size) {
    NotifyUI(WM_UI_STATUS, IDS_STEP_VERIFY, 0);
    if (size == 0) return 0;
    BYTE chipCode = CurrentChipCode();
    for (DWORD offset = 0; offset < size; offset += SPI_CHUNK_SIZE) {
        if (IsStopRequested()) return 0;
        DWORD length = ChunkLength(offset, size);
        BOOL read = 1;
        // Moved images are read back chunk by chunk, replacing the expected data at that offset.
        if (MovesImage(chipCode)) {
            read = MP_SPIFlashReadRetry(SPIFlashPlacement(chipCode, offset, size), length,
                                        buffer + offset);
        } else if (!AllErased(buffer + offset, length)) {
            // A chunk the image leaves erased is not read back.
            read = MP_SPIFlashReadRetry(offset, length, buffer + offset);
        }
        if (!read) return 0;
        // The verify's share runs from 65 to 95.
        NotifyUI(WM_UI_PROGRESS, Progress(65, 30, offset + length, size), 0);
    }
    // Reaching here means every needed chunk was read. No comparison is made, so success says
    // nothing about matching contents.
    return 1;
}

BOOL CMpFlow2::MP_ReadSPIFlash(BYTE* buffer, DWORD size) {
    NotifyUI(WM_UI_STATUS, IDS_STEP_READ, 0);
    if (size == 0) return 0;
    BOOL result = 0;
    for (DWORD offset = 0; offset < size; offset += SPI_CHUNK_SIZE) {
        if (IsStopRequested()) return 0;
        DWORD length = ChunkLength(offset, size);
        // Reads use the raw offset, with no placement for any chip code.
        result = MP_SPIFlashReadRetry(offset, length, buffer + offset);
        if (!result) return 0;
        // The read's share runs from 10 to 90.
        NotifyUI(WM_UI_PROGRESS, Progress(10, 80, offset + length, size), 0);
    }
    return result;
}
