// The chip classification: chip-id keys, the boot-mode family, the run-code flag and the version
// record pickers of the status block.
#include <cstring>

#include "device/DevLib.h"
#include "flow/MpFlow.h"

bool ChipIdBytes::IsBootModeFamily() const {
    switch (Masked()) {
    case 0x1010: case 0xB010: case 0xC010: case 0xD010: case 0xE010: case 0xF010:
    case 0x8050:
        return true;
    case 0x7010:
        return b0 != 0x11;
    default:
        return Raw() == 0x56FF;
    }
}

const wchar_t* BootModeText(BYTE mode) {
    switch (mode) {
    case 0: return L"ROM";
    case 8: return L"SPI";
    case 16: return L"ROM&&OTP";
    case 24: return L"SPI&&OTP";
    case 32: return L"ROM&&SPI";
    default: return L"Unknown";
    }
}

namespace {

constexpr DWORD kChipIdAddress = 0xFE21;
constexpr int kChipIdTries = 8;

// The second record (bytes 72..79) is valid when byte 64 has a zero low nibble and byte 72 has one
// that is neither 0 nor 0x0B.
bool SecondRecordValid(const BYTE* block) {
    BYTE second = block[72] & 0x0F;
    return (block[64] & 0x0F) == 0 && second != 0 && second != 0x0B;
}

}  // namespace

const BYTE* ValidVersionRecord(const BYTE* block) {
    return SecondRecordValid(block) ? block + 72 : block + 64;
}

BYTE GetFwInfoCusID(const BYTE* block) { return ValidVersionRecord(block)[3]; }

WORD GetFwInfoCusVer(const BYTE* block) {
    const BYTE* record = ValidVersionRecord(block);
    return static_cast<WORD>(record[6] | (record[7] << 8));
}

void GetFwInfoCodeVersion(const BYTE* block, BYTE version[8]) {
    if (SecondRecordValid(block)) {
        std::memcpy(version, block + 72, 8);
        return;
    }
    switch (block[64] >> 4) {
    case 2: {
        const BYTE picked[8] = {block[77], block[76], block[79], block[78], 0, 0, 0, 0};
        std::memcpy(version, picked, 8);
        break;
    }
    case 3:
        std::memcpy(version, block + 76, 8);
        break;
    default:
        std::memcpy(version, block + 64, 8);
        break;
    }
}

BOOL CZyvFun::ReadChipIdTries(BYTE bytes[2]) {
    // A lost read is tried again: a chip taken for another one would be driven on the wrong
    // pins, reset in the wrong way or get tag bytes its image does not hold.
    for (int i = 0; i < kChipIdTries; ++i) {
        if (!m_hDevice) return 0;
        if (ReadMem(kChipIdAddress, 2, bytes)) return 1;
    }
    return 0;
}

ChipIdBytes CMpFlow::ReadChipIdBytes(BYTE prefill) {
    BYTE bytes[2] = {prefill, prefill};
    ReadMem(kChipIdAddress, 2, bytes);
    return ChipIdBytes{bytes[0], bytes[1]};
}

BOOL CMpFlow::ReadChipId(ChipIdBytes* id) {
    BYTE bytes[2] = {0, 0};
    const BOOL read = ReadChipIdTries(bytes);
    *id = ChipIdBytes{bytes[0], bytes[1]};
    return read;
}

BOOL CMpFlow::MP_ReadChipId() {
    ChipIdBytes id;
    const BOOL read = ReadChipId(&id);
    m_ChipId[0] = id.b0 & 0xF0;
    m_ChipId[1] = id.b1 & 0xF0;
    return read;
}

BOOL CZyvFun::GetRunCodeFlag(BYTE* flag) {
    *flag = 0;
    BYTE block[STATUS_BLOCK_SIZE] = {};
    const BOOL blockRead = m_hDevice ? DevLib_ReadStatusBlock(m_hDevice, block, m_uDevIndex) : 0;
    BYTE id[2] = {0, 0};
    if (!ReadChipIdTries(id)) return 0;
    WORD masked = ChipIdBytes{id[0], id[1]}.Masked();
    if (masked != 0 && masked != 0x7010) {
        BYTE mode = 0xFF;
        if (!ReadMem(0xC2A8, 1, &mode)) return 0;
        *flag = mode != 0 ? 1 : 0;
        return 1;
    }
    // Older chips tell it in the status block.
    if (!blockRead) return 0;
    BYTE n = block[64] & 0x0F;
    if (n == 0) {
        n = block[72] & 0x0F;
        if (n == 0x0B) n = 0;
    }
    *flag = n == 1 ? 1 : 0;
    return 1;
}

BOOL CZyvFun::GetFwVersionLayout(BYTE* layout) {
    BYTE block[STATUS_BLOCK_SIZE] = {};
    BOOL result = m_hDevice ? DevLib_ReadStatusBlock(m_hDevice, block, m_uDevIndex) : 0;
    BYTE s = *ValidVersionRecord(block) >> 4;
    *layout = s == 2 ? 1 : s == 3 ? 2 : 0;
    return result;
}
