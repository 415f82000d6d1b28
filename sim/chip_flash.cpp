// The chip's flash controllers. The serial flash behaves as such a part does: erases take time on
// the machine clock while its status register shows busy; the block-protect bits make it ignore
// program and erase commands; with the status-register-protect bit set and the write-protect pin
// asserted it ignores writes of the status register too. The NOR flash erases at once.
#include <limits>

#include "sim/chip_internal.h"
#include "sim/memory.h"

namespace sim {
namespace chip {
namespace {

constexpr uint8_t kSrWritable = 0xFC;  // busy and write-enable are the part's own
constexpr uint8_t kTag[2] = {0x55, 0xAA};
constexpr uint8_t kMakerCode = 0x5A;
constexpr uint8_t kMemoryType = 0x40;

uint8_t StoredStatus(const Request& request) {
    return static_cast<uint8_t>(request.Value(kStateFlashStatus, request.memory.initialStatus));
}

bool ArrayProtected(const Request& request) { return (StoredStatus(request) & kSrProtect) != 0; }

// The part is busy for ms from now; a busy_stays_set fault on the command keeps it busy for ever.
void StartBusy(Request& request, uint32_t ms) {
    if (request.FaultIs(FaultKind::busy_stays_set)) {
        request.SetValue(kStateFlashBusyUntil, -1);
        return;
    }
    const int64_t until = static_cast<int64_t>(request.nowMs + ms);
    const int64_t current = request.Value(kStateFlashBusyUntil, 0);
    if (current >= 0 && until > current) request.SetValue(kStateFlashBusyUntil, until);
}

uint8_t Log2(uint32_t size) {
    uint8_t bits = 0;
    while ((uint64_t{1} << (bits + 1)) <= size) ++bits;
    return bits;
}

}  // namespace

uint64_t FlashBusyFor(const DeviceState& state, uint64_t nowMs) {
    const int64_t until = state.Value(kStateFlashBusyUntil, 0);
    if (until < 0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(until) > nowMs ? static_cast<uint64_t>(until) - nowMs : 0;
}

uint8_t FlashStatusRegister(const Request& request) {
    uint8_t status = StoredStatus(request) & static_cast<uint8_t>(~kSrBusy);
    if (FlashBusyFor(request.state, request.nowMs) > 0 ||
        request.FaultIs(FaultKind::busy_stays_set)) {
        status |= kSrBusy;
    }
    return status;
}

bool FlashWriteProtectPinAsserted(const Request& request) {
    const ChipMemoryConfig& pins = request.memory;
    const uint8_t enable = ReadXdata(request.config, request.state, pins.wpEnable);
    const uint8_t level = ReadXdata(request.config, request.state, pins.wpLevel);
    return (enable & pins.wpMask) == pins.wpMask && (level & pins.wpMask) == 0;
}

void FlashProgram(Request& request, uint32_t address, uint32_t n, const uint8_t* in) {
    Memory* flash = request.FindMemory(MemoryKind::spi);
    if (!flash || ArrayProtected(request)) return;
    flash->Program(address, n, in);
}

Outcome FlashEraseCommand(Request& request, FlashErase kind, uint32_t address) {
    Memory* flash = request.FindMemory(MemoryKind::spi);
    if (!flash) return Outcome::no_memory;
    if (kind != FlashErase::chip && address >= flash->Size()) return Outcome::out_of_range;
    if (ArrayProtected(request)) return Outcome::ok;  // the part ignores the command
    switch (kind) {
    case FlashErase::chip:
        flash->EraseChip();
        StartBusy(request, request.memory.chipEraseMs);
        break;
    case FlashErase::sector:
        flash->EraseSector(address);
        StartBusy(request, request.memory.sectorEraseMs);
        break;
    case FlashErase::block:
        flash->EraseBlock(address);
        StartBusy(request, request.memory.blockEraseMs);
        break;
    }
    return Outcome::ok;
}

Outcome FlashReadStatus(const Request& request, uint8_t& status) {
    if (!request.config.FindMemory(MemoryKind::spi)) return Outcome::no_memory;
    status = FlashStatusRegister(request);
    return Outcome::ok;
}

Outcome FlashWriteStatus(Request& request, uint8_t value) {
    if (!request.config.FindMemory(MemoryKind::spi)) return Outcome::no_memory;
    if ((StoredStatus(request) & kSrRegisterProtect) && FlashWriteProtectPinAsserted(request)) {
        return Outcome::ok;  // hardware-protected: the write is ignored
    }
    request.SetValue(kStateFlashStatus, value & kSrWritable);
    StartBusy(request, request.memory.statusWriteMs);
    return Outcome::ok;
}

Outcome FlashWriteTag(Request& request, MemoryKind kind) {
    Memory* flash = request.FindMemory(kind);
    if (!flash) return Outcome::no_memory;
    const uint32_t address =
        kind == MemoryKind::spi ? request.memory.spiTagAddress : request.memory.norTagAddress;
    if (address > flash->Size() || flash->Size() - address < sizeof kTag) {
        return Outcome::out_of_range;
    }
    if (kind == MemoryKind::spi) {
        FlashProgram(request, address, sizeof kTag, kTag);
    } else {
        flash->Program(address, sizeof kTag, kTag);
    }
    return Outcome::ok;
}

Outcome FlashReadId(const Request& request, uint8_t out[8]) {
    const MemoryConfig* flash = request.config.FindMemory(MemoryKind::spi);
    if (!flash) return Outcome::no_memory;
    const uint8_t id[8] = {kMakerCode, kMemoryType, Log2(flash->size), 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) out[i] = id[i];
    return Outcome::ok;
}

Outcome FlashPoll(const Request& request, uint8_t& done) {
    uint8_t status = 0;
    const Outcome outcome = FlashReadStatus(request, status);
    done = (status & kSrBusy) ? 0 : 1;
    return outcome;
}

Outcome NorEraseChip(Request& request) {
    Memory* nor = request.FindMemory(MemoryKind::nor);
    if (!nor) return Outcome::no_memory;
    nor->EraseChip();
    return Outcome::ok;
}

}  // namespace chip
}  // namespace sim
