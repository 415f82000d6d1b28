// The memories behind a simulated chip, with the physics of their cells:
// - serial (SPI) flash and NOR flash: blank is 0xFF; erase by chip, by 4 KiB sector or by 64 KiB
//   block sets cells back to 0xFF; programming only clears bits (new = old & data);
// - I2C EEPROM with 8-bit or 16-bit addresses: blank is 0xFF; plain writes;
// - OTP: blank is 0x00; programming only sets bits (new = old | data); no erase.
// Stuck cells (from the machine's faults) keep their bits through programming.
// Each memory is its file devices/<index>/<kind>.bin, mapped shared, so every process of the
// machine sees the same bytes; every operation takes the machine lock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine_lock.h"

namespace sim {

enum class MemoryKind { spi, nor, eeprom8, eeprom16, otp };

const char* MemoryKindName(MemoryKind kind);
std::optional<MemoryKind> ParseMemoryKind(std::string_view name);
uint8_t MemoryBlankValue(MemoryKind kind);
// The largest size a memory of the kind may have.
uint32_t MemoryMaxSize(MemoryKind kind);

enum class MemoryResult { ok, out_of_range, not_supported };

constexpr uint32_t kFlashSectorSize = 4096;
constexpr uint32_t kFlashBlockSize = 65536;
constexpr uint32_t kOtpSize = 16384;

// Bits in mask of the cell at address never change when the cell is programmed.
struct StuckCell {
    uint32_t address;
    uint8_t mask;
};
using StuckCellSource = std::function<std::vector<StuckCell>()>;

class Memory {
public:
    // Maps file, creating it with blank cells when it is missing. A file of another size throws
    // MachineError, unless resize is set: then it is cut or grown with blank cells to size.
    static std::unique_ptr<Memory> Open(MemoryKind kind, uint32_t size, const std::string& file,
                                        std::shared_ptr<MachineLock> lock, bool resize = false);
    virtual ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    MemoryKind Kind() const { return kind_; }
    uint32_t Size() const { return size_; }
    uint8_t Blank() const { return MemoryBlankValue(kind_); }

    // Every operation refuses a range that does not lie wholly inside the memory.
    MemoryResult Read(uint32_t address, uint32_t length, uint8_t* out) const;
    // Stores data as the cells allow (see above).
    MemoryResult Program(uint32_t address, uint32_t length, const uint8_t* data);
    // Flash only: the whole chip, or the sector or block that holds address.
    virtual MemoryResult EraseChip();
    virtual MemoryResult EraseSector(uint32_t address);
    virtual MemoryResult EraseBlock(uint32_t address);

    // Stores bytes as they are, past the physics: an outside programmer, as the control tool is.
    MemoryResult Poke(uint32_t address, uint32_t length, const uint8_t* data);
    MemoryResult Fill(uint8_t value);

    void SetStuckCells(StuckCellSource source) { stuck_ = std::move(source); }

protected:
    Memory(MemoryKind kind, uint32_t size, uint8_t* cells, std::shared_ptr<MachineLock> lock);
    // The cell after data is programmed over old.
    virtual uint8_t Combine(uint8_t old, uint8_t data) const = 0;
    MemoryResult EraseRange(uint32_t address, uint32_t length);
    bool InRange(uint32_t address, uint32_t length) const;

private:
    MemoryKind kind_;
    uint32_t size_;
    uint8_t* cells_;
    std::shared_ptr<MachineLock> lock_;
    StuckCellSource stuck_;
};

}  // namespace sim
