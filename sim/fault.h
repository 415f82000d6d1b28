// Faults of a simulated device, kept as data in machine.json. A fault names what goes wrong
// (kind), where (operation or request code, address range) and when (from the nth matching
// occurrence, count times); the chip model asks the machine on each operation and acts it out.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/memory.h"

namespace sim {

enum class FaultKind {
    stall,            // the request ends with a stalled pipe
    timeout,          // the request never completes within its time-out
    disconnect,       // the device drops off the bus during the request and stays unplugged
    stuck_bits,       // cells whose bits (mask) never change when programmed; not asked per request
    never_returns,    // after a reset the device does not come back
    busy_stays_set,   // the flash status register keeps its busy bit
    wrong_signature,  // the status block carries a wrong signature
    device_error,     // the chip answers with the device status code value
    corrupt_read,     // read data comes back with the bits of mask flipped
};

const char* FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(std::string_view name);

struct Fault {
    FaultKind kind = FaultKind::stall;
    // Operation name ("SPI_SF_Write", "reset"), request code ("0x2F") or request type and code
    // ("40/2F"); empty matches every operation.
    std::string op;
    // Address range, both ends inclusive; without one every address matches.
    std::optional<uint32_t> from;
    uint32_t to = 0;
    uint32_t nth = 1;                  // fires from the nth matching occurrence on
    uint32_t count = 0;                // fires this many times; 0 without end
    std::optional<MemoryKind> memory;  // stuck_bits: the memory of the cells
    uint8_t mask = 0xFF;
    uint32_t value = 0;
    // Kept in machine.json so that every process counts the same occurrences.
    uint32_t seen = 0;
    uint32_t fired = 0;
};

// What a chip model is about to do.
struct FaultQuery {
    std::string operation;
    int requestType = -1;  // bmRequestType, -1 when not a vendor request
    int request = -1;      // bRequest
    std::optional<uint32_t> address;
    uint32_t length = 1;
};

// Parses one fault; throws MachineError with where in the message. Rules: nth and count default to
// 1 and 1 when nth is given, else 1 and 0; stuck_bits needs memory and from.
Fault ParseFault(const nlohmann::json& value, const std::string& where);
nlohmann::json FaultToJson(const Fault& fault);

// The fault's op and range accept the query (kind and counters aside).
bool FaultMatches(const Fault& fault, const FaultQuery& query);
// Counts one matching occurrence; true when the fault fires on it (then fired grows too).
bool FaultCountOccurrence(Fault& fault);

}  // namespace sim
