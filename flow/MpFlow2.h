// The SPI flash steps of the flow chain: write protect off and on, erase, empty check, write,
// verify and read. Each step posts its status id at its start and its share of the progress bar
// after each 4096-byte chunk, checks the stop request before every chunk and returns a BOOL; the
// programmer that strings them together chooses the failure ids.
#pragma once
#include <vector>

#include "flow/MpFlow.h"
#include "platform/kernel/types.h"

// Status ids the steps post.
constexpr DWORD IDS_STEP_ERASING = 41719;      // "Erasing"
constexpr DWORD IDS_STEP_CHECK_EMPTY = 41720;  // "Check empty"
constexpr DWORD IDS_STEP_DOWNLOAD = 41721;     // "Download"
constexpr DWORD IDS_STEP_VERIFY = 41722;       // "Verify"
constexpr DWORD IDS_STEP_READ = 41735;         // "Read"

constexpr DWORD SPI_CHUNK_SIZE = 4096;

// Chip codes of the chip-type ini that move the image in the flash or change the erase.
constexpr BYTE CHIP_CODE_IMAGE_AT_64K = 0x17;
constexpr BYTE CHIP_CODE_IMAGE_BEHIND_COPY = 0x1A;
constexpr BYTE CHIP_CODE_BOOT_BLOCK_ERASE = 0x1E;

// The ChipCode of the current chip-type ini; 0 without one.
BYTE CurrentChipCode();

// One erase of the serial flash: a 4 KB sector or a 64 KB block.
struct SPIEraseUnit {
    DWORD address = 0;
    DWORD length = 0;
};

// The erases that clear exactly the image of `size` bytes that chip code 0x1A keeps behind an
// area of its own size; empty when no such plan exists (size 0, not a whole number of sectors,
// or an end past the 1 MiB the requests address).
std::vector<SPIEraseUnit> SPIEraseplanBehindCopy(DWORD size);

// The 64 KB blocks that chip code 0x17 clears for an image of `size` bytes at 64 KiB: each block
// the image touches, at least the one at 64 KiB; empty when the last one lies past the 1 MiB the
// requests address.
std::vector<SPIEraseUnit> SPIEraseplanAt64K(DWORD size);

// Flash address of image offset `offset` for an image of `size` bytes.
DWORD SPIFlashPlacement(BYTE chipCode, DWORD offset, DWORD size);

// The XDATA GPIO registers of the write-protect pins (A enables, B sets the level) and the bits
// that switch them.
struct SPIFlashWPPins {
    DWORD a = 0;
    DWORD b = 0;
};

// The pin pair of a chip that is not the 0x1010 chip (that one probes its variant on the device).
SPIFlashWPPins SPIFlashWPPinPair(const ChipIdBytes& id);

class CMpFlow2 : public CMpFlow {
public:
    // Releases the write-protect pins and clears the flash's protect bits.
    BOOL MP_DisableSPIFlashWP() override;
    // Asserts the pins and sets the protect bits (0x8C); the 0x1010 variant is left as it is.
    BOOL MP_EnableSPIFlashWP() override;
    // Plain-erase flag non-zero: the chip erase whatever the chip code.
    BOOL MP_EraseSPIFlash(BYTE plainErase, DWORD size);
    // The third argument is not read.
    BOOL MP_WriteSPIFlash(const BYTE* image, DWORD size, DWORD unused);
    // Fills buffer with what the flash holds (the unread chunks as 0xFF); TRUE when all 0xFF.
    BOOL MP_CheckSPIFlashEmpty(BYTE* buffer, DWORD size);
    // buffer holds the expected image; afterwards it holds the flash contents (chunks that are all
    // 0xFF in the image are not read on chips that keep the image at offset 0).
    BOOL MP_VerifySPIFlash(BYTE* buffer, DWORD size);
    // From flash address 0 whatever the chip code.
    BOOL MP_ReadSPIFlash(BYTE* buffer, DWORD size);
};
