// Makes firmware images (.kfw): the raw memory image a chip's memory holds, with its
// configuration block laid out by the block container.
//
// Layout by memory kind:
//   spi       storage byte 0x55; code from offset 0; the block at the chip ini's ConfigAddress;
//             the tag bytes 55 AA at TagAddress; default size 64 KiB.
//   eeprom8   storage byte 0x11; the block at 0, a code blob after its items (CodeInfo item);
//   eeprom16  storage byte 0x12; default sizes 256 and 2 KiB (larger when the block needs it).
//   otp       storage byte 0x60, variant 2; the block at 0 with HWAPVersion and EEPInfo as its
//             only header items and the small cache-code item right after them, so the image
//             splits into the code part and the configuration part; default size 16 KiB.
// The block holds HWAPVersion and EEPInfo, optionally BankCopyInfo and ForceUpdateInfo, then the
// cache item, the strings (types 1, 2, 3, 7), VIDPID and CodeInfo, in that order. The eight
// firmware version bytes stand at offset 283 in an image below 64 KiB, else at 4108.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace imagebuilder {

enum class MemoryKind { Spi, Eeprom8, Eeprom16, Otp };

constexpr DWORD kSmallVersionOffset = 283;
constexpr DWORD kLargeVersionOffset = 4108;
constexpr DWORD kLargeImageSize = 0x10000;

using Bytes = std::vector<BYTE>;
using VersionBytes = std::array<BYTE, 8>;

struct ImageRecipe {
    BYTE chipCode = 21;
    MemoryKind memory = MemoryKind::Spi;
    DWORD configAddress = 0xF000;  // spi only
    DWORD tagAddress = 0xEFFE;     // spi only
    DWORD size = 0;                // 0: the memory kind's default
    std::optional<BYTE> variant;   // default 2 for otp, else 0
    WORD appVersion = 0x1060;
    BYTE eepInfo = 0;
    std::optional<BYTE> forceUpdate;
    std::optional<BYTE> bankCopy;  // chip codes 25 and 26
    std::optional<VersionBytes> version;
    WORD vid = 0x7A4B;
    WORD pid = 0x0001;
    WORD rev = 0x0100;
    std::string manufacturer;  // ANSI bytes; an empty text makes no item
    std::string product;
    std::string serial;
    std::string iad;
    Bytes code;   // spi: the code at offset 0; other kinds: the block's code blob
    Bytes cache;  // data of the small cache-code item; empty: none
};

// Where a built image keeps its parts, for the checks of the callers.
struct ImageLayout {
    DWORD blockOffset = 0;
    DWORD blockLength = 0;  // the header's length: header and items
    DWORD blockTotal = 0;   // with the code blob
    DWORD versionOffset = 0;
};

// The image the wanted describes; false with a message naming what does not fit.
bool BuildImage(const ImageRecipe& wanted, Bytes& image, std::string& error,
                ImageLayout* layout = nullptr);

// The memory kind by name (spi, eeprom8, eeprom16, otp).
std::optional<MemoryKind> MemoryKindByName(const std::string& name);

// Eight version bytes from 16 hexadecimal digits; '.', '-', ':' and blanks between them are
// ignored, so the version text form "1.234.5678-9ABC.DEF0" gives 12 34 56 78 9A BC DE F0.
std::optional<VersionBytes> ParseVersionBytes(const std::string& text);

// Deterministic stand-in code: length bytes that look like a program, from a seed.
Bytes MakeFillerCode(size_t length, DWORD seed);

}  // namespace imagebuilder
