// Write protect of the serial flash: the GPIO pin pair that drives the flash's WP pin, and the
// protect bits of its status register.
#include "device/DevLib.h"
#include "flow/MpFlow2.h"
#include "platform/kernel/thread.h"

namespace {

constexpr WORD kVariantChip = 0x1010;
constexpr SPIFlashWPPins kVariantFirstPair = {0x050A, 0x0510};
constexpr SPIFlashWPPins kVariantSecondPair = {0x050C, 0x0512};

constexpr BYTE kSrUnprotected = 0x00;
constexpr BYTE kSrProtected = 0x8C;
constexpr int kBusyWaits = 20;
constexpr DWORD kBusyPauseMs = 50;

}  // namespace

SPIFlashWPPins SPIFlashWPPinPair(const ChipIdBytes& id) {
    if (!id.IsBootModeFamily()) return {0xFEA0, 0xFEA6};
    WORD masked = id.Masked();
    if (id.Raw() == 0x56FF || masked == 0x8050) return {0x0404, 0x0406};
    switch (masked) {
    case 0x7010:
        return {0x0650, 0x0652};
    case 0xE010:
        return {0x0505, 0x0507};
    case kVariantChip:
        return kVariantSecondPair;
    default:  // 0xB010, 0xC010, 0xD010, 0xF010
        return {0xFEC0, 0xFEC6};
    }
}

namespace {

enum class Variant { single, wired, unread };

// The 0x1010 chip tells through XDATA 0x050F, with 0x051B switched for the read, whether it wires
// a second pin pair; a probe that did not go through tells nothing.
Variant ProbeVariant(CMpFlow2& flow) {
    const BYTE select = 0x29, restore = 0x15;
    BYTE v = 0;
    BOOL probed = flow.WriteMem(0x051B, 1, &select);
    Sleep(5);
    probed = probed && flow.ReadMem(0x050F, 1, &v);
    probed = flow.WriteMem(0x051B, 1, &restore) && probed;
    if (!probed) return Variant::unread;
    return ((v >> 5) & 3) == 1 ? Variant::wired : Variant::single;
}

// Writes the status register and waits for the flash to finish: FALSE when the write or a read
// fails or the busy bit outlasts the waits.
BOOL WriteSrAndWait(CMpFlow2& flow, BYTE value) {
    if (!flow.m_hDevice) return 0;
    if (DevLib_SPI_SF_WriteSr(flow.m_hDevice, value, flow.m_uDevIndex) == 0) return 0;
    BYTE sr = 0;
    BOOL read = DevLib_SPI_SF_ReadSr(flow.m_hDevice, &sr, flow.m_uDevIndex);
    for (int waits = 0; read && (sr & 1) && waits < kBusyWaits; ++waits) {
        Sleep(kBusyPauseMs);
        read = DevLib_SPI_SF_ReadSr(flow.m_hDevice, &sr, flow.m_uDevIndex);
    }
    return read && !(sr & 1);
}

// Reads both pin registers, lets change() form the new values and writes them back.
template <typename Change>
BOOL ChangePins(CMpFlow2& flow, const SPIFlashWPPins& pins, Change change) {
    BYTE a = 0, b = 0;
    if (!flow.ReadMem(pins.a, 1, &a) || !flow.ReadMem(pins.b, 1, &b)) return 0;
    change(a, b);
    if (!flow.WriteMem(pins.a, 1, &a) || !flow.WriteMem(pins.b, 1, &b)) return 0;
    return 1;
}

// One pass of releasing the pins: both registers get the bit set.
BOOL ReleasePass(CMpFlow2& flow, const SPIFlashWPPins& pins, BYTE bit) {
    BOOL changed = ChangePins(flow, pins, [bit](BYTE& a, BYTE& b) {
        a |= bit;
        b |= bit;
    });
    return changed && WriteSrAndWait(flow, kSrUnprotected);
}

}  // namespace

// The pins are chosen by the chip id: with the id unread no pin is driven.
BOOL CMpFlow2::MP_DisableSPIFlashWP() {
    ChipIdBytes id;
    if (!ReadChipId(&id)) return 0;
    if (id.Masked() != kVariantChip) return ReleasePass(*this, SPIFlashWPPinPair(id), 0x01);
    const Variant variant = ProbeVariant(*this);
    if (variant == Variant::unread) return 0;
    if (variant == Variant::wired && !ReleasePass(*this, kVariantFirstPair, 0x80)) return 0;
    return ReleasePass(*this, kVariantSecondPair, 0x10);
}

BOOL CMpFlow2::MP_EnableSPIFlashWP() {
    ChipIdBytes id;
    if (!ReadChipId(&id)) return 0;
    BYTE bit = 0x01;
    SPIFlashWPPins pins = SPIFlashWPPinPair(id);
    if (id.Masked() == kVariantChip) {
        const Variant variant = ProbeVariant(*this);
        if (variant == Variant::unread) return 0;
        if (variant == Variant::wired) return 1;
        bit = 0x10;
    }
    BOOL changed = ChangePins(*this, pins, [bit](BYTE& a, BYTE& b) {
        a |= bit;
        b &= static_cast<BYTE>(~bit);
    });
    return changed && WriteSrAndWait(*this, kSrProtected);
}
