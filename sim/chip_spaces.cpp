// The address spaces that the memory commands of both transports reach. A range is checked whole
// before any byte moves, so a command out of range changes nothing.
#include <cstdio>

#include "sim/chip_internal.h"
#include "sim/machine.h"
#include "sim/memory.h"

namespace sim {
namespace chip {
namespace {

// Sizes of the spaces kept as values in the device state rather than in a Memory. CheckSpace
// bounds each request against them.
constexpr uint32_t kImemSize = 0x100;
constexpr uint32_t kPhySize = 0x100;
constexpr uint32_t kI2cOffsetSpan = 0x10000;  // offsets behind one slave address
// An I2C address holds the slave in bits 16 and up and the offset in bits 0-15. For example,
// 0x500010 is slave 0x50, offset 0x10.
constexpr uint32_t kI2cSlaves = 0x100;
constexpr uint32_t kI2cRegisterSpan = 0x100000;  // 20-bit registers

// State-kept spaces, by the prefix of their values.
constexpr char kImemPrefix[] = "imem";
constexpr char kPhyPrefix[] = "phy";
constexpr char kI2cPrefix[] = "i2c";
// Value names are the prefix, a colon and the address, so "i2c:..." and "i2creg:..." never collide
// even though one prefix starts the other.
constexpr char kI2cRegisterPrefix[] = "i2creg";

// Written so that address + length is never formed, which cannot wrap. With size 0x100: 0xFF/1
// fits, 0xFF/2 does not, and 0x100/0 fits. The first test keeps size - address from underflowing.
bool Within(uint32_t address, uint32_t length, uint64_t size) {
    return address <= size && length <= size - address;
}

// Which memory backs a space. There is none for xdata and the state-kept spaces; CheckSpace,
// ReadSpace and WriteSpace handle those before they dereference the result.
std::optional<MemoryKind> MemoryOf(const Request& request, Space space) {
    switch (space) {
    case Space::nor: return MemoryKind::nor;
    case Space::eeprom8: return MemoryKind::eeprom8;
    case Space::eeprom16: return MemoryKind::eeprom16;
    case Space::otp: return MemoryKind::otp;
    // The serial-flash read reaches the NOR flash of a chip that has no serial flash: both hang
    // on the one flash bus. Writes stay serial-flash only (FlashProgram).
    case Space::spi:
    case Space::code:
        return request.config.FindMemory(MemoryKind::spi) ? MemoryKind::spi : MemoryKind::nor;
    // The 16-bit-addressed EEPROM wins when both are configured. With neither, eeprom8 is named
    // and CheckSpace answers no_memory.
    case Space::eeprom:
        return request.config.FindMemory(MemoryKind::eeprom16) ? MemoryKind::eeprom16
                                                                : MemoryKind::eeprom8;
    default: return std::nullopt;
    }
}

// A non-null prefix marks a space whose bytes are single state values.
const char* PrefixOf(Space space) {
    switch (space) {
    case Space::imem: return kImemPrefix;
    case Space::phy: return kPhyPrefix;
    case Space::i2c: return kI2cPrefix;
    case Space::i2c_register: return kI2cRegisterPrefix;
    default: return nullptr;
    }
}

}  // namespace

// Both the device's configuration and the machine must have the memory; a memory the configuration
// does not list is never reached.
Memory* Request::FindMemory(MemoryKind kind) const {
    if (!config.FindMemory(kind)) return nullptr;
    return machine.FindMemory(device, kind);
}

// Address 0x1F of imem is the value "imem:00001F". Six hex digits cover the 24-bit I2C addresses,
// and a byte never written reads 0.
uint8_t StateByte(const DeviceState& state, const char* prefix, uint32_t address) {
    char name[32];
    std::snprintf(name, sizeof name, "%s:%06X", prefix, address);
    return static_cast<uint8_t>(state.Value(name, 0));
}

void SetStateByte(Request& request, const char* prefix, uint32_t address, uint8_t value) {
    char name[32];
    std::snprintf(name, sizeof name, "%s:%06X", prefix, address);
    request.SetValue(name, value);
}

// Checks the whole range before any byte moves. A missing backing memory gives no_memory, anything
// past its end out_of_range.
Outcome CheckSpace(const Request& request, Space space, uint32_t address, uint32_t length) {
    switch (space) {
    case Space::xdata:
        return Within(address, length, kXdataSize) ? Outcome::ok : Outcome::out_of_range;
    case Space::imem:
        return Within(address, length, kImemSize) ? Outcome::ok : Outcome::out_of_range;
    case Space::phy:
        return Within(address, length, kPhySize) ? Outcome::ok : Outcome::out_of_range;
    case Space::i2c:
        // The offset range may not cross into the next slave. For example, 0x50FFFF with length 2
        // leaves 1 byte for 2 and is out_of_range.
        return (address >> 16) < kI2cSlaves && Within(address & 0xFFFF, length, kI2cOffsetSpan)
                   ? Outcome::ok
                   : Outcome::out_of_range;
    case Space::i2c_register:
        return Within(address, length, kI2cRegisterSpan) ? Outcome::ok : Outcome::out_of_range;
    default:
        break;
    }
    // For spi and code this is the NOR flash when no serial flash exists, so reads are bounded by
    // its size.
    const MemoryConfig* memory = request.config.FindMemory(*MemoryOf(request, space));
    if (!memory) return Outcome::no_memory;
    return Within(address, length, memory->size) ? Outcome::ok : Outcome::out_of_range;
}

// Writes to spi need a real serial flash, even where reads fall back to the NOR flash.
Outcome CheckWriteSpace(const Request& request, Space space, uint32_t address, uint32_t length) {
    if (space == Space::spi && !request.config.FindMemory(MemoryKind::spi)) {
        return Outcome::no_memory;
    }
    return CheckSpace(request, space, address, length);
}

void ReadSpace(Request& request, Space space, uint32_t address, uint32_t n, uint8_t* out) {
    // Relies on CheckSpace having passed; an empty read touches nothing.
    if (n == 0) return;
    if (space == Space::xdata) {
        for (uint32_t i = 0; i < n; ++i) {
            // Byte by byte through ReadXdata, so the chip-id bytes come from the configuration
            // rather than the registers.
            out[i] = ReadXdata(request.config, request.state, static_cast<uint16_t>(address + i));
        }
    } else if (const char* prefix = PrefixOf(space)) {
        for (uint32_t i = 0; i < n; ++i) out[i] = StateByte(request.state, prefix, address + i);
    } else if (Memory* memory = request.FindMemory(*MemoryOf(request, space))) {
        memory->Read(address, n, out);
    }
}

namespace {

// The EEPROM ignores writes while its write-protect pin is not driven low.
bool EepromProtected(const Request& request) {
    const ChipMemoryConfig& pin = request.memory;
    if (!pin.eepromWpWired) return false;
    const uint8_t enable = ReadXdata(request.config, request.state, pin.eepromWpEnable);
    const uint8_t level = ReadXdata(request.config, request.state, pin.eepromWpLevel);
    // Writable only when every mask bit is set in the enable register and clear in the level
    // register. With mask 0x04: enable 0x04 and level 0 is writable; level 0x04 or enable 0 is
    // protected.
    return (enable & pin.eepromWpMask) != pin.eepromWpMask || (level & pin.eepromWpMask) != 0;
}

}  // namespace

// xdata, spi and otp go to their own routines and return. code ignores writes, and the EEPROM
// spaces pass the protect check before the generic path.
void WriteSpace(Request& request, Space space, uint32_t address, uint32_t n, const uint8_t* in) {
    if (n == 0) return;
    switch (space) {
    case Space::xdata:
        for (uint32_t i = 0; i < n; ++i) {
            // WriteXdata keeps the chip id unwritable and the OTP lock bit set once set.
            WriteXdata(request, static_cast<uint16_t>(address + i), in[i]);
        }
        return;
    case Space::spi:
        FlashProgram(request, address, n, in);
        return;
    case Space::otp:
        OtpProgram(request, address, n, in);
        return;
    case Space::code:
        return;  // read-only
    case Space::eeprom:
    case Space::eeprom8:
    case Space::eeprom16:
        // A protected write is dropped silently; WriteRow still reports the full length.
        if (EepromProtected(request)) return;
        break;
    default:
        break;
    }
    if (const char* prefix = PrefixOf(space)) {
        for (uint32_t i = 0; i < n; ++i) SetStateByte(request, prefix, address + i, in[i]);
    } else if (Memory* memory = request.FindMemory(*MemoryOf(request, space))) {
        memory->Program(address, n, in);
    }
}

}  // namespace chip
}  // namespace sim
