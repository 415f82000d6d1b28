/*
 * Keeps one process-wide table of lent ranges, keyed by 32-bit start, plus the base where searches
 * begin, both guarded by one mutex. Map finds space first-fit from the base and, failing that,
 * once more from the bottom; Unmap erases only by exact start; Resolve takes the range with the
 * greatest start at or below an address and checks the byte count against its size.
 */
#include "platform/kernel/address32.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

namespace {

constexpr uint64_t kAlign = 16;
constexpr uint64_t kGap = 16;  // unlent bytes after each range
constexpr uint64_t kEnd = 0x100000000ull;

struct Loan {
    char* buffer;
    DWORD size;
};

struct Space {
    std::mutex lock;
    std::map<uint64_t, Loan> loans;  // by start address
    uint64_t base = 0x00410000;
};

Space& TheSpace() {
    // Never destroyed, so calls made during static destruction still find the table.
    static Space* space = new Space;  // used by drivers until the very end of the process
    return *space;
}

uint64_t AlignUp(uint64_t value) { return (value + kAlign - 1) / kAlign * kAlign; }

// The first free start at or above from where size bytes and the gap fit; kEnd when none.
uint64_t FindFree(const Space& space, uint64_t from, uint64_t size) {
    // A start of 0 is lifted to kAlign, so address 0 is never lent.
    uint64_t start = AlignUp(from ? from : kAlign);
    auto next = space.loans.upper_bound(start);
    // The range just below start may still reach past it: a loan at 0x410000 of 20 bytes ends with
    // its gap at 0x410024, so start moves to 0x410030.
    if (next != space.loans.begin()) {
        const auto& before = *std::prev(next);
        const uint64_t end = before.first + before.second.size + kGap;
        if (end > start) start = AlignUp(end);
    }
    for (; next != space.loans.end(); ++next) {
        if (start + size + kGap <= next->first) break;
        start = AlignUp(next->first + next->second.size + kGap);
    }
    // The range and its gap must end at or below 4 GB.
    return start + size + kGap <= kEnd ? start : kEnd;
}

}  // namespace

DWORD Address32_Map(void* buffer, DWORD size) {
    if (!buffer) return 0;
    Space& space = TheSpace();
    std::lock_guard<std::mutex> guard(space.lock);
    uint64_t start = FindFree(space, space.base, size);
    if (start == kEnd) start = FindFree(space, kAlign, size);  // wrap below the base
    if (start == kEnd) return 0;
    space.loans[start] = Loan{static_cast<char*>(buffer), size};
    return static_cast<DWORD>(start);
}

BOOL Address32_Unmap(DWORD address) {
    Space& space = TheSpace();
    std::lock_guard<std::mutex> guard(space.lock);
    return space.loans.erase(address) ? TRUE : FALSE;
}

void* Address32_Resolve(DWORD address, DWORD size) {
    Space& space = TheSpace();
    std::lock_guard<std::mutex> guard(space.lock);
    // Stepping back from upper_bound gives the range with the greatest start not above address.
    auto it = space.loans.upper_bound(address);
    if (it == space.loans.begin()) return nullptr;
    --it;
    const uint64_t offset = static_cast<uint64_t>(address) - it->first;
    const Loan& loan = it->second;
    if (offset > loan.size || offset + size > loan.size) return nullptr;
    // A loan of 8 at A gives null for A+8 with size 0, while an empty loan at A gives its buffer
    // for A.
    if (offset == loan.size && size == 0 && loan.size != 0) return nullptr;  // just past the end
    return loan.buffer + offset;
}

void* Address32_Resolve64(ULONGLONG address, DWORD size) {
    if (address >> 32 != 0) return nullptr;
    return Address32_Resolve(static_cast<DWORD>(address), size);
}

void Address32_SetBase(DWORD base) {
    Space& space = TheSpace();
    std::lock_guard<std::mutex> guard(space.lock);
    space.base = base;
}

DWORD Address32_Base() {
    Space& space = TheSpace();
    std::lock_guard<std::mutex> guard(space.lock);
    return static_cast<DWORD>(space.base);
}
