/*
 * Simulated chip memories, each a shared file mapping. Memory::Open checks the size against the
 * kind's limit, maps the file while holding the machine lock, and picks a subclass by kind. The
 * subclasses differ in how programming merges old and new bytes: flash clears bits, OTP sets bits
 * and EEPROM overwrites. They also differ in which erases they allow. Reads and writes of the
 * cells take the shared MachineLock, so every process using the same file sees whole operations.
 */
#include "sim/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {
namespace {

struct KindInfo {
    MemoryKind kind;
    const char* name;
    uint8_t blank;
    uint32_t maxSize;
};

// Blank is the byte that erases and newly created file space hold; maxSize bounds Open, with 16u
// << 20 being 16 MiB.
constexpr KindInfo kKinds[] = {
    {MemoryKind::spi, "spi", 0xFF, 16u << 20},
    {MemoryKind::nor, "nor", 0xFF, 16u << 20},
    {MemoryKind::eeprom8, "eeprom8", 0xFF, 256},
    {MemoryKind::eeprom16, "eeprom16", 0xFF, 65536},
    {MemoryKind::otp, "otp", 0x00, kOtpSize},
};

const KindInfo& Info(MemoryKind kind) {
    for (const auto& info : kKinds) {
        if (info.kind == kind) return info;
    }
    // An unlisted kind falls back to the first entry, spi.
    return kKinds[0];
}

class FlashMemory : public Memory {
public:
    using Memory::Memory;
    MemoryResult EraseChip() override { return EraseRange(0, Size()); }
    MemoryResult EraseSector(uint32_t address) override {
        return EraseUnit(address, kFlashSectorSize);
    }
    MemoryResult EraseBlock(uint32_t address) override {
        return EraseUnit(address, kFlashBlockSize);
    }

protected:
    // Programming flash can only clear bits: old 0xF0 with data 0x3C leaves 0x30.
    uint8_t Combine(uint8_t old, uint8_t data) const override { return old & data; }

private:
    // Rounds the address down to a multiple of the unit and clips the last unit at the end: with a
    // unit of 4096, address 5000 erases from 4096 for min(4096, Size() - 4096) bytes.
    MemoryResult EraseUnit(uint32_t address, uint32_t unit) {
        if (address >= Size()) return MemoryResult::out_of_range;
        const uint32_t start = address - address % unit;
        const uint32_t length = std::min(unit, Size() - start);
        return EraseRange(start, length);
    }
};

class EepromMemory : public Memory {
public:
    using Memory::Memory;

protected:
    // Each programmed byte simply replaces the old one.
    uint8_t Combine(uint8_t, uint8_t data) const override { return data; }
};

class OtpMemory : public Memory {
public:
    using Memory::Memory;

protected:
    // OTP starts at 0x00 and bits can only be set: old 0x0F with data 0xF0 gives 0xFF.
    uint8_t Combine(uint8_t old, uint8_t data) const override { return old | data; }
};

// Opens the file, creating it blank when missing, and maps it shared. A file of another size is
// refused unless resize is set: a run never changes a memory's size behind the user's back.
uint8_t* MapFile(const std::string& file, uint32_t size, uint8_t blank, bool resize) {
    struct stat st {};
    // Checked before open because O_CREAT would create the file; a new file is never refused for
    // its size.
    const bool existed = stat(file.c_str(), &st) == 0;
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError(file + ": cannot open: " + std::strerror(errno));
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw MachineError(file + ": not a memory file");
    }
    const uint64_t old = static_cast<uint64_t>(st.st_size);
    if (existed && old != size && !resize) {
        close(fd);
        throw MachineError(file + ": " + std::to_string(old) + " bytes where the machine names " +
                           std::to_string(size) + " (unifoldctl resize makes it fit)");
    }
    // ftruncate grows or shrinks the file to the configured size; a shrink keeps the leading
    // bytes.
    const bool sized = old == size || ftruncate(fd, size) == 0;
    void* map = sized ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (map == MAP_FAILED) throw MachineError(file + ": cannot map: " + std::strerror(error));
    auto* cells = static_cast<uint8_t*>(map);
    // ftruncate fills new space with zeros, so the grown tail is set to the kind's blank byte. A
    // new file, with old at 0, is filled entirely.
    if (old < size) std::memset(cells + old, blank, size - old);
    return cells;
}

}  // namespace

const char* MemoryKindName(MemoryKind kind) { return Info(kind).name; }

std::optional<MemoryKind> ParseMemoryKind(std::string_view name) {
    for (const auto& info : kKinds) {
        if (EqualsNoCase(name, info.name)) return info.kind;
    }
    return std::nullopt;
}

uint8_t MemoryBlankValue(MemoryKind kind) { return Info(kind).blank; }
uint32_t MemoryMaxSize(MemoryKind kind) { return Info(kind).maxSize; }

std::unique_ptr<Memory> Memory::Open(MemoryKind kind, uint32_t size, const std::string& file,
                                     std::shared_ptr<MachineLock> lock, bool resize) {
    // A size of zero is refused as well as one above the kind's maximum.
    if (size == 0 || size > MemoryMaxSize(kind)) {
        throw MachineError(file + ": size " + std::to_string(size) + " does not fit a " +
                           MemoryKindName(kind) + " memory");
    }
    uint8_t* cells;
    {
        // The lock is held only while the file is sized and mapped, so two processes never resize
        // it at once.
        std::lock_guard<MachineLock> guard(*lock);
        cells = MapFile(file, size, MemoryBlankValue(kind), resize);
    }
    switch (kind) {
    case MemoryKind::spi:
    case MemoryKind::nor:
        return std::unique_ptr<Memory>(new FlashMemory(kind, size, cells, std::move(lock)));
    case MemoryKind::eeprom8:
    case MemoryKind::eeprom16:
        return std::unique_ptr<Memory>(new EepromMemory(kind, size, cells, std::move(lock)));
    case MemoryKind::otp: break;
    }
    return std::unique_ptr<Memory>(new OtpMemory(kind, size, cells, std::move(lock)));
}

Memory::Memory(MemoryKind kind, uint32_t size, uint8_t* cells, std::shared_ptr<MachineLock> lock)
    : kind_(kind), size_(size), cells_(cells), lock_(std::move(lock)) {}

Memory::~Memory() { munmap(cells_, size_); }

bool Memory::InRange(uint32_t address, uint32_t length) const {
    // Written so address plus length cannot wrap: address equal to size with length 0 passes.
    return address <= size_ && length <= size_ - address;
}

MemoryResult Memory::Read(uint32_t address, uint32_t length, uint8_t* out) const {
    if (!InRange(address, length)) return MemoryResult::out_of_range;
    if (length == 0) return MemoryResult::ok;
    std::lock_guard<MachineLock> guard(*lock_);
    std::memcpy(out, cells_ + address, length);
    return MemoryResult::ok;
}

MemoryResult Memory::Program(uint32_t address, uint32_t length, const uint8_t* data) {
    if (!InRange(address, length)) return MemoryResult::out_of_range;
    // The stuck-cell list is fetched before the lock is taken.
    const std::vector<StuckCell> stuck = stuck_ ? stuck_() : std::vector<StuckCell>();
    std::lock_guard<MachineLock> guard(*lock_);
    uint8_t* cells = cells_ + address;
    // Stuck bits keep the value they had before this write.
    struct Kept {
        uint32_t index;
        uint8_t mask;
        uint8_t old;
    };
    std::vector<Kept> kept;
    for (const StuckCell& cell : stuck) {
        // Cells outside the written range are skipped; the subtraction runs only once cell.address
        // >= address.
        if (cell.address < address || cell.address - address >= length) continue;
        const uint32_t i = cell.address - address;
        kept.push_back({i, cell.mask, cells[i]});
    }
    for (uint32_t i = 0; i < length; ++i) cells[i] = Combine(cells[i], data[i]);
    for (const Kept& k : kept) {
        // Restores the masked bits: mask 0x01, old 0xFF, combined 0xFE gives 0xFF.
        cells[k.index] = static_cast<uint8_t>((cells[k.index] & ~k.mask) | (k.old & k.mask));
    }
    return MemoryResult::ok;
}

// Only flash overrides the erases, so EEPROM and OTP memories report not_supported.
MemoryResult Memory::EraseChip() { return MemoryResult::not_supported; }
MemoryResult Memory::EraseSector(uint32_t) { return MemoryResult::not_supported; }
MemoryResult Memory::EraseBlock(uint32_t) { return MemoryResult::not_supported; }

MemoryResult Memory::EraseRange(uint32_t address, uint32_t length) {
    if (!InRange(address, length)) return MemoryResult::out_of_range;
    std::lock_guard<MachineLock> guard(*lock_);
    std::memset(cells_ + address, Blank(), length);
    return MemoryResult::ok;
}

// Unlike Program, writes the bytes as given, bypassing Combine and stuck cells.
MemoryResult Memory::Poke(uint32_t address, uint32_t length, const uint8_t* data) {
    if (!InRange(address, length)) return MemoryResult::out_of_range;
    if (length == 0) return MemoryResult::ok;
    std::lock_guard<MachineLock> guard(*lock_);
    std::memcpy(cells_ + address, data, length);
    return MemoryResult::ok;
}

// Sets every cell to any value, whatever the kind's blank byte is.
MemoryResult Memory::Fill(uint8_t value) {
    std::lock_guard<MachineLock> guard(*lock_);
    std::memset(cells_, value, size_);
    return MemoryResult::ok;
}

}  // namespace sim
