/*
 * Tests the fault layer in three steps. ParseFault turns one JSON object into a sim::Fault,
 * filling defaults and throwing MachineError with messages that name the bad key under the prefix
 * it is given ("f"). FaultMatches decides whether a fault applies to one FaultQuery.
 * Machine::FaultFor counts the matching occurrences per fault and returns the fault that fires.
 * The counting tests run on Machine objects in a temporary folder, and the counters are read back
 * through Device(0).faults.
 */
#include "sim/fault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/machine.h"
#include "sim/machine_error.h"
#include "sim_fixture.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Defaults: nth 1 with count 0 means every occurrence, and giving nth alone makes count 1.
TEST(FaultParse, FieldsAndDefaults) {
    const sim::Fault every =
        sim::ParseFault(json::parse(R"({"kind": "timeout", "op": "SPI_SF_EraseChip"})"), "f");
    EXPECT_EQ(every.kind, sim::FaultKind::timeout);
    EXPECT_EQ(every.nth, 1u);
    EXPECT_EQ(every.count, 0u);  // without nth: every occurrence
    EXPECT_FALSE(every.from);

    // "from" is accepted both as a hex string and as a plain number, as "to" is here.
    const sim::Fault third = sim::ParseFault(
        json::parse(R"({"kind": "stall", "op": "40/2F", "from": "0x1000", "to": 8191, "nth": 3})"),
        "f");
    EXPECT_EQ(third.count, 1u);  // with nth: that occurrence only
    EXPECT_EQ(*third.from, 0x1000u);
    EXPECT_EQ(third.to, 8191u);

    const sim::Fault cell = sim::ParseFault(
        json::parse(R"({"kind": "stuck_bits", "memory": "otp", "from": "0x20", "mask": "0x80"})"),
        "f");
    EXPECT_EQ(cell.memory, sim::MemoryKind::otp);
    // Only "from" is given, and "to" is expected to take its value, so the fault covers the single
    // cell 0x20.
    EXPECT_EQ(cell.to, 0x20u);
    EXPECT_EQ(cell.mask, 0x80);

    // The round trip through FaultToJson must keep nth 3 itself, not only the count it implied.
    EXPECT_EQ(sim::ParseFault(sim::FaultToJson(third), "f").nth, 3u);
}

// Each case must be refused with a MachineError whose text contains the message, often a key path
// under the prefix "f". Other exception types escape the catch and fail the test.
TEST(FaultParse, BadFaultsNameTheirFault) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"op": "ResetToRom"})", "missing \"kind\""},
        {R"({"kind": "explode"})", "unknown fault kind \"explode\""},
        {R"({"kind": "stall", "nht": 2})", "unknown key \"nht\""},
        {R"({"kind": "stall", "nth": 0})", "f.nth"},
        {R"({"kind": "stall", "from": 16, "to": 8})", "f.to"},
        {R"({"kind": "stall", "to": 8})", "f.to"},
        {R"({"kind": "stall", "op": "40/2G"})", "f.op"},
        {R"({"kind": "stall", "op": "0x123"})", "f.op"},
        {R"({"kind": "stuck_bits", "from": 1})", "needs \"memory\""},
        {R"({"kind": "stuck_bits", "memory": "rom", "from": 1})", "unknown memory kind"},
        {R"({"kind": "corrupt_read", "mask": 256})", "f.mask"},
        {R"(["stall"])", "JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            sim::ParseFault(json::parse(c.text), "f");
            // Reached only when ParseFault returned, meaning the bad text was accepted.
            ADD_FAILURE() << "accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

// An op matches by name without regard to case, by a hex request byte such as "0x35" under any
// request type, or by a hex "type/request" pair where both must agree. The bare "53" matches
// request 0x35, so it is read as decimal. Ranges are inclusive: [4096, 8191] misses 0..4095,
// catches 1..4096 and 8191, and misses 8192 onward.
TEST(FaultMatch, OperationRequestAndRange) {
    auto query = [](const char* op, int type, int request, std::optional<uint32_t> address,
                    uint32_t length) {
        // The -1 entries fill request type and request in cases that do not test them.
        sim::FaultQuery q;
        q.operation = op;
        q.requestType = type;
        q.request = request;
        q.address = address;
        q.length = length;
        return q;
    };
    // A range needs an address: with none, the range fault does not match. A zero-length access at
    // 0 still matches [0, 0]. 0xFFFFFFF0 plus 0x20 would pass 2^32, and it must still reach
    // 0xFFFFFFFF rather than wrap to a small end.
    const struct {
        const char* fault;
        sim::FaultQuery query;
        bool matches;
    } cases[] = {
        {R"({"kind": "stall"})", query("anything", -1, -1, std::nullopt, 1), true},
        {R"({"kind": "stall", "op": "spi_sf_write"})", query("SPI_SF_Write", 0x40, 0x2F, 0, 1),
         true},
        {R"({"kind": "stall", "op": "SPI_SF_Write"})", query("SPI_SF_Read", 0xC0, 0x2E, 0, 1),
         false},
        {R"({"kind": "stall", "op": "0x35"})", query("I2C_EEP8_Read", 0xC0, 0x35, 0, 1), true},
        {R"({"kind": "stall", "op": "40/35"})", query("I2C_EEP8_Read", 0xC0, 0x35, 0, 1), false},
        {R"({"kind": "stall", "op": "40/35"})", query("SPI_SF_EraseBlock", 0x40, 0x35, 0, 1), true},
        {R"({"kind": "stall", "op": "53"})", query("x", 0x40, 0x35, 0, 1), true},
        {R"({"kind": "stall", "from": 4096, "to": 8191})", query("w", -1, -1, 0x0000, 4096), false},
        {R"({"kind": "stall", "from": 4096, "to": 8191})", query("w", -1, -1, 0x0001, 4096), true},
        {R"({"kind": "stall", "from": 4096, "to": 8191})", query("w", -1, -1, 0x1FFF, 1), true},
        {R"({"kind": "stall", "from": 4096, "to": 8191})", query("w", -1, -1, 0x2000, 16), false},
        {R"({"kind": "stall", "from": 4096, "to": 8191})", query("w", -1, -1, std::nullopt, 1),
         false},
        {R"({"kind": "stall", "from": 0, "to": 0})", query("w", -1, -1, 0, 0), true},
        {R"({"kind": "stall", "from": "0xFFFFFFFF"})", query("w", -1, -1, 0xFFFFFFF0, 0x20), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " / " + c.query.operation);
        EXPECT_EQ(sim::FaultMatches(sim::ParseFault(json::parse(c.fault), "f"), c.query),
                  c.matches);
    }
}

// Occurrences are counted in machine.json, so the nth one may come in another process.
TEST(FaultCount, NthOccurrenceCountsAcrossMachines) {
    // nth 3 with count 2 fires on the 3rd and 4th matching writes. Even rounds use a and odd
    // rounds use b, so the 3rd write (round 2) goes through a and the 4th (round 3) goes through
    // b. Only a shared counter gives the expected pattern.
    simtest::TempFolder temp;
    auto a = sim::Machine::Open(temp.Path());
    auto b = sim::Machine::OpenExisting(temp.Path());
    a->AddFault(
        0, sim::ParseFault(
               json::parse(R"({"kind": "timeout", "op": "SPI_SF_Write", "nth": 3, "count": 2})"),
               "f"));

    std::vector<bool> fired;
    for (int i = 0; i < 6; ++i) {
        sim::Machine& m = i % 2 ? *b : *a;
        m.FaultFor(0, "SPI_SF_Read", 0);  // not counted
        const auto fault = m.FaultFor(0, "SPI_SF_Write", 0x1000);
        fired.push_back(fault.has_value());
        if (fault) {
            EXPECT_EQ(fault->kind, sim::FaultKind::timeout);
        }
    }
    EXPECT_EQ(fired, std::vector<bool>({false, false, true, true, false, false}));
    const sim::Fault kept = a->Device(0).faults[0];
    // All six writes were seen, and the read in each round was not counted, because its op does
    // not match.
    EXPECT_EQ(kept.seen, 6u);
    EXPECT_EQ(kept.fired, 2u);
}

// Call 1: fault 0 sees its 1st occurrence, not its nth, so never_returns fires. Call 2: the stall
// fires, and never_returns is counted but loses. Call 3: the stall is past its nth, so
// never_returns fires again.
TEST(FaultCount, FirstFiringFaultWinsAndEveryMatchingOneCounts) {
    simtest::TempFolder temp;
    auto m = sim::Machine::Open(temp.Path());
    m->AddFault(
        0, sim::ParseFault(json::parse(R"({"kind": "stall", "op": "ResetToRom", "nth": 2})"), "f"));
    m->AddFault(
        0, sim::ParseFault(json::parse(R"({"kind": "never_returns", "op": "ResetToRom"})"), "f"));
    m->AddFault(0, sim::ParseFault(
                       json::parse(R"({"kind": "stuck_bits", "memory": "spi", "from": 0})"), "f"));

    std::vector<std::string> kinds;
    for (int i = 0; i < 3; ++i) {
        const auto fault = m->FaultFor(0, "ResetToRom");
        kinds.push_back(fault ? sim::FaultKindName(fault->kind) : "none");
    }
    EXPECT_EQ(kinds, std::vector<std::string>({"never_returns", "stall", "never_returns"}));
    const auto faults = m->Device(0).faults;
    EXPECT_EQ(faults[0].seen, 3u);
    EXPECT_EQ(faults[1].seen, 3u);
    // fired counts only the calls where this fault won (calls 1 and 3), while seen counts all
    // three.
    EXPECT_EQ(faults[1].fired, 2u);
    EXPECT_EQ(faults[2].seen, 0u);  // stuck bits are not asked per operation

    // Once the faults are cleared, nothing is left to fire.
    m->ClearFaults(0);
    EXPECT_FALSE(m->FaultFor(0, "ResetToRom"));
}

}  // namespace
