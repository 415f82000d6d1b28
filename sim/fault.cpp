/*
 * Reads, writes and evaluates fault descriptions: a kind, an optional operation given by name or
 * request code, an optional address range, and the counters nth, count, seen and fired that choose
 * which occurrences fire. ParseFault validates every key and the combinations of keys.
 * FaultMatches decides whether a request falls within a fault's scope, and only then should
 * FaultCountOccurrence advance its counters and decide whether it fires. seen and fired are read
 * and written like any other field, so the counts carry over when a fault is written out and
 * parsed again.
 */
#include "sim/fault.h"

#include "sim/json_file.h"
#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {
namespace {

struct KindName {
    FaultKind kind;
    const char* name;
};

constexpr KindName kKindNames[] = {
    {FaultKind::stall, "stall"},
    {FaultKind::timeout, "timeout"},
    {FaultKind::disconnect, "disconnect"},
    {FaultKind::stuck_bits, "stuck_bits"},
    {FaultKind::never_returns, "never_returns"},
    {FaultKind::busy_stays_set, "busy_stays_set"},
    {FaultKind::wrong_signature, "wrong_signature"},
    {FaultKind::device_error, "device_error"},
    {FaultKind::corrupt_read, "corrupt_read"},
};

// Any key not listed here makes ParseFault throw before any field is read.
const std::string kKnownKeys[] = {"kind",   "op",   "from",  "to",   "nth",  "count",
                                  "memory", "mask", "value", "seen", "fired"};

// Builds "stall, timeout, ..." for the unknown-kind error message.
std::string KindList() {
    std::string list;
    for (const auto& k : kKindNames) list += std::string(list.empty() ? "" : ", ") + k.name;
    return list;
}

// "40/2F" -> (0x40, 0x2F); "0x2F" or "47" -> (-1, 0x2F); a name -> nothing.
bool ParseRequestCode(const std::string& op, int& type, int& request) {
    // In the slash form both halves are hex bytes, so "40/2F" gives type 0x40 and request 0x2F.
    // Without a slash, type -1 means that any request type matches.
    const auto slash = op.find('/');
    if (slash != std::string::npos) {
        const auto t = ParseHexDigits(op.substr(0, slash));
        const auto r = ParseHexDigits(op.substr(slash + 1));
        if (!t || !r || *t > 0xFF || *r > 0xFF) return false;
        type = static_cast<int>(*t);
        request = static_cast<int>(*r);
        return true;
    }
    const auto r = ParseUnsigned(op);
    if (!r || *r > 0xFF) return false;
    type = -1;
    request = static_cast<int>(*r);
    return true;
}

// A leading digit or any '/' marks a request code; anything else is taken as a name. "F0" is
// therefore treated as a name, not as code 0xF0.
bool LooksLikeRequestCode(const std::string& op) {
    return !op.empty() && ((op[0] >= '0' && op[0] <= '9') || op.find('/') != std::string::npos);
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
    for (const auto& k : kKindNames) {
        if (k.kind == kind) return k.name;
    }
    return "?";
}

std::optional<FaultKind> ParseFaultKind(std::string_view name) {
    for (const auto& k : kKindNames) {
        if (name == k.name) return k.kind;
    }
    return std::nullopt;
}

Fault ParseFault(const nlohmann::json& value, const std::string& where) {
    if (!value.is_object()) throw MachineError(where + ": a fault is a JSON object");
    for (const auto& item : value.items()) {
        bool known = false;
        for (const auto& key : kKnownKeys) known = known || item.key() == key;
        if (!known) throw MachineError(where + ": unknown key \"" + item.key() + "\"");
    }
    if (!value.contains("kind")) throw MachineError(where + ": missing \"kind\"");
    Fault fault;
    const std::string kindName = JsonText(value["kind"], where + ".kind");
    const auto kind = ParseFaultKind(kindName);
    if (!kind) {
        throw MachineError(where + ".kind: unknown fault kind \"" + kindName +
                           "\" (known: " + KindList() + ")");
    }
    fault.kind = *kind;
    if (value.contains("op")) {
        fault.op = JsonText(value["op"], where + ".op");
        int type, request;
        // Only an op that looks like a request code is checked here; a name is accepted as it is
        // written.
        if (LooksLikeRequestCode(fault.op) && !ParseRequestCode(fault.op, type, request)) {
            throw MachineError(where + ".op: \"" + fault.op +
                               "\" is neither a name nor a request code such as 0x2F or 40/2F");
        }
    }
    if (value.contains("from")) {
        fault.from =
            static_cast<uint32_t>(JsonUnsigned(value["from"], where + ".from", 0xFFFFFFFF));
        // A missing "to" makes the range the single address "from".
        fault.to = value.contains("to")
                       ? static_cast<uint32_t>(JsonUnsigned(value["to"], where + ".to", 0xFFFFFFFF))
                       : *fault.from;
        if (fault.to < *fault.from) throw MachineError(where + ".to: below \"from\"");
    } else if (value.contains("to")) {
        throw MachineError(where + ".to: needs \"from\"");
    }
    // The nth check runs whether or not nth was given, so it also covers the default.
    const bool hasNth = value.contains("nth");
    if (hasNth) {
        fault.nth = static_cast<uint32_t>(JsonUnsigned(value["nth"], where + ".nth", 0xFFFFFFFF));
    }
    if (fault.nth == 0) throw MachineError(where + ".nth: occurrences count from 1");
    // A count of 0 means no limit. So "nth":3 alone fires once, on the third occurrence, while a
    // fault with neither nth nor count fires on every occurrence from nth onward.
    fault.count =
        value.contains("count")
            ? static_cast<uint32_t>(JsonUnsigned(value["count"], where + ".count", 0xFFFFFFFF))
            : (hasNth ? 1 : 0);
    if (value.contains("memory")) {
        const std::string name = JsonText(value["memory"], where + ".memory");
        fault.memory = ParseMemoryKind(name);
        if (!fault.memory) {
            throw MachineError(where + ".memory: unknown memory kind \"" + name + "\"");
        }
    }
    if (value.contains("mask")) {
        fault.mask = static_cast<uint8_t>(JsonUnsigned(value["mask"], where + ".mask", 0xFF));
    }
    if (value.contains("value")) {
        // A device status is one byte.
        const uint64_t max = fault.kind == FaultKind::device_error ? 0xFF : 0xFFFFFFFF;
        fault.value = static_cast<uint32_t>(JsonUnsigned(value["value"], where + ".value", max));
    }
    if (value.contains("seen")) {
        fault.seen =
            static_cast<uint32_t>(JsonUnsigned(value["seen"], where + ".seen", 0xFFFFFFFF));
    }
    if (value.contains("fired")) {
        fault.fired =
            static_cast<uint32_t>(JsonUnsigned(value["fired"], where + ".fired", 0xFFFFFFFF));
    }
    // This check runs after all fields are parsed, so it sees the final memory and from.
    if (fault.kind == FaultKind::stuck_bits && (!fault.memory || !fault.from)) {
        throw MachineError(where + ": stuck_bits needs \"memory\" and \"from\"");
    }
    return fault;
}

// mask is written only for the kinds that use it, and value only when it is not zero; nth, count,
// seen and fired are always written.
nlohmann::json FaultToJson(const Fault& fault) {
    nlohmann::json out = nlohmann::json::object();
    out["kind"] = FaultKindName(fault.kind);
    if (!fault.op.empty()) out["op"] = fault.op;
    if (fault.from) {
        out["from"] = "0x" + HexText(*fault.from, 4);
        out["to"] = "0x" + HexText(fault.to, 4);
    }
    out["nth"] = fault.nth;
    out["count"] = fault.count;
    if (fault.memory) out["memory"] = MemoryKindName(*fault.memory);
    if (fault.kind == FaultKind::stuck_bits || fault.kind == FaultKind::corrupt_read) {
        out["mask"] = "0x" + HexText(fault.mask, 2);
    }
    if (fault.value != 0) out["value"] = fault.value;
    out["seen"] = fault.seen;
    out["fired"] = fault.fired;
    return out;
}

bool FaultMatches(const Fault& fault, const FaultQuery& query) {
    // An empty op or "*" matches every operation. A request code must equal the query's request,
    // and its type is compared only when the code gave one.
    if (!fault.op.empty() && fault.op != "*") {
        int type, request;
        if (LooksLikeRequestCode(fault.op) && ParseRequestCode(fault.op, type, request)) {
            if (query.request != request) return false;
            if (type >= 0 && query.requestType != type) return false;
        } else if (!EqualsNoCase(fault.op, query.operation)) {
            return false;
        }
    }
    if (fault.from) {
        // A ranged fault never matches a query that has no address.
        if (!query.address) return false;
        const uint64_t first = *query.address;
        // A length of 0 counts as 1. Address 0x100 with length 4 spans 0x100 to 0x103 and so
        // overlaps a fault on 0x102 to 0x200.
        const uint64_t last = first + (query.length ? query.length : 1) - 1;
        if (last < *fault.from || first > fault.to) return false;
    }
    return true;
}

bool FaultCountOccurrence(Fault& fault) {
    // seen stops at 0xFFFFFFFF instead of wrapping to 0. With nth 3 and count 2, occurrences 1 and
    // 2 return false, 3 and 4 fire, and from 5 on fired equals count and it returns false. fired
    // grows only when it fires.
    if (fault.seen < 0xFFFFFFFF) ++fault.seen;
    if (fault.seen < fault.nth) return false;
    if (fault.count != 0 && fault.fired >= fault.count) return false;
    ++fault.fired;
    return true;
}

}  // namespace sim
