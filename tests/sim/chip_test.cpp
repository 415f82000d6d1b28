/*
 * Tests how the simulated chip answers USB control requests, each run against a fresh machine in
 * its own temp folder with one configured device. The fixture turns plain arguments into setup
 * packets and hands them to a sim::Chip over device 0. Its helpers cover standard descriptor
 * reads, vendor memory requests and the extension unit's command, data and status controls. Tests
 * cover descriptors, memory access, the extension-unit exchange and its latched errors, and resets
 * that take the chip off the bus for a configured time. They also cover injected faults, an
 * exchange continued by a second machine on one folder, and the one-line transfer format.
 */
#include "sim/chip.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/clock.h"
#include "sim/machine.h"
#include "sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::TransferStatus;

// The extension unit id; every extension-unit request carries it in the high byte of wIndex, with
// interface 0 in the low byte.
constexpr uint8_t kUnit = 5;

sim::MachineConfig TestConfig() {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.timeScale = 0;
    sim::DeviceConfig& device = config.devices[0];
    device.manufacturer = "Kestrup Audio";
    device.product = "Codec";
    device.serial = "SN42";
    device.chipId[0] = 0x13;
    device.chipId[1] = 0xB0;
    // The tests after a reset sleep 700 ms to match reset_absent_ms; ResetsLeaveTheBus expects the
    // chip still absent at 500 ms and back at 700.
    device.extra["xu_unit_id"] = kUnit;
    device.extra["reset_absent_ms"] = 700;
    return config;
}

// One machine with one chip; requests go straight to the chip model.
class ChipTest : public ::testing::Test {
protected:
    void SetUp() override { Make(TestConfig()); }

    // A machine of its own for config.
    void Make(const sim::MachineConfig& config) {
        // The old machine is destroyed before a new one is created, and every earlier folder stays
        // in folders_.
        machine_.reset();
        folders_.push_back(std::make_unique<simtest::TempFolder>());
        machine_ = sim::Machine::Create(*folders_.back() / "machine", config);
    }

    // wLength is always data.size(), so a read's length is set by sizing the buffer; an empty
    // buffer sends a null data pointer.
    sim::TransferResult Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                Bytes& data) {
        sim::SetupPacket setup;
        setup.bmRequestType = type;
        setup.bRequest = request;
        setup.wValue = value;
        setup.wIndex = index;
        setup.wLength = static_cast<uint16_t>(data.size());
        // A new sim::Chip is built for every request, so whatever an exchange remembers between
        // requests must live in the machine, as AnExchangeMaySpanMachinesOfOneFolder relies on.
        return sim::Chip(*machine_, 0).Control(setup, data.empty() ? nullptr : data.data());
    }
    // A device-to-host request; the bytes that came back (empty unless it succeeded).
    Bytes In(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
             TransferStatus expected = TransferStatus::ok) {
        // The 0xEE fill shows any byte the chip did not write.
        Bytes data(length, 0xEE);
        const sim::TransferResult result = Control(type, request, value, index, data);
        EXPECT_EQ(result.status, expected);
        // A failed read comes back empty, so table entries with {} match stalls and timeouts.
        data.resize(result.status == TransferStatus::ok ? result.moved : 0);
        return data;
    }
    TransferStatus Out(uint8_t type, uint8_t request, uint16_t value, uint16_t index, Bytes data) {
        return Control(type, request, value, index, data).status;
    }

    Bytes Descriptor(uint8_t type, uint8_t index, uint16_t length,
                     TransferStatus expected = TransferStatus::ok) {
        // wValue carries the descriptor type high and its index low, e.g. type 2 index 0 gives
        // 0x0200; 0x0409 is the US English language id.
        return In(0x80, 0x06, static_cast<uint16_t>(type << 8 | index), 0x0409, length, expected);
    }

    // The extension unit of the default interface 0.
    TransferStatus Command(Bytes block, uint8_t unit = kUnit) {
        // Class request to the interface, host to device, with control selector 0x0A in wValue;
        // DataIn and DataOut use selector 0x0B instead.
        return Out(0x21, 0x01, 0x0A00, static_cast<uint16_t>(unit << 8), std::move(block));
    }
    Bytes DataIn(uint16_t length, TransferStatus expected = TransferStatus::ok) {
        return In(0xA1, 0x81, 0x0B00, kUnit << 8, length, expected);
    }
    TransferStatus DataOut(Bytes data) { return Out(0x21, 0x01, 0x0B00, kUnit << 8, data); }
    // at(0) throws if the status read failed and came back empty. Values seen below include 0
    // idle, 1 data waiting to be read, 254 done, and 3, 5, 7, 8, 9 for latched errors.
    uint8_t DeviceStatus() { return In(0xA1, 0x81, 0x0A00, kUnit << 8, 8).at(0); }

    sim::DeviceState State() { return machine_->State(0); }
    void AddFault(const char* json) {
        machine_->AddFault(0, sim::ParseFault(nlohmann::json::parse(json), "f"));
    }

    // machine_ is declared after folders_, so it is destroyed before the folders it lives in.
    std::vector<std::unique_ptr<simtest::TempFolder>> folders_;
    std::unique_ptr<sim::Machine> machine_;
};

// No terminator is added; the signature tests build an 8-byte string that includes its NUL.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The extension-unit search of the device open, written from its rule: after the first interface
// descriptor every descriptor must be class-specific; the unit with subtype 8 or 9 and the code.
int FindExtensionUnit(const Bytes& config, uint16_t code) {
    // wTotalLength is little-endian in bytes 2 and 3 of the configuration descriptor.
    const size_t total = config[2] | config[3] << 8;
    size_t at = 0;
    // Walks to the first interface descriptor (type 4); a zero length would never advance, so it
    // ends the search.
    while (at + 2 <= total && config[at + 1] != 4) {
        if (config[at] == 0) return -1;
        at += config[at];
    }
    if (at + 2 > total) return -1;
    // Starts just past that interface descriptor; each later descriptor needs at least 6 bytes for
    // the subtype and code to be read.
    for (at += config[at]; at + 6 <= total; at += config[at]) {
        // A descriptor shorter than 6 bytes or not class-specific (0x24) ends the search at once
        // rather than being skipped.
        if (config[at] < 6 || config[at + 1] != 0x24) return -1;
        // Byte 3 is the unit id returned; e.g. subtype 9 with bytes 4-5 of 0x4B 0x7A matches code
        // 0x7A4B.
        if ((config[at + 2] == 8 || config[at + 2] == 9) &&
            (config[at + 4] | config[at + 5] << 8) == code) {
            return config[at + 3];
        }
    }
    return -1;
}

TEST_F(ChipTest, DeviceDescriptorCarriesTheIdsAndStringIndexes) {
    // Bytes 14 to 16 are the manufacturer, product and serial string indexes 1, 2, 3, and the last
    // byte says one configuration.
    EXPECT_EQ(Descriptor(1, 0, 18), (Bytes{18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x4C, 0x7A, 0x01, 0x00,
                                            0x00, 0x01, 1, 2, 3, 1}));
    // A short read gets the first bytes; a longer one only the descriptor.
    EXPECT_EQ(Descriptor(1, 0, 8).size(), 8u);
    // A read longer than the descriptor returns only its 18 bytes.
    EXPECT_EQ(Descriptor(1, 0, 64).size(), 18u);
}

TEST_F(ChipTest, ConfigurationCarriesTheExtensionUnitWhereTheOpenLooksForIt) {
    const struct {
        int interfaceNumber;
        int unit;
        int code;
    } cases[] = {
        {0, 5, 0x7A4B},
        {3, 1, 0x7A4B},  // the unit takes an id the terminals would otherwise use
        {0, 6, 0x1234},  // another maker's unit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        sim::MachineConfig config = TestConfig();
        config.devices[0].extra["audio_interface"] = c.interfaceNumber;
        config.devices[0].extra["xu_unit_id"] = c.unit;
        config.devices[0].extra["xu_code"] = c.code;
        Make(config);

        // The 9-byte header gives wTotalLength, which then sizes the read of the whole
        // configuration.
        const Bytes header = Descriptor(2, 0, 9);
        ASSERT_EQ(header.size(), 9u);
        const uint16_t total = header[2] | header[3] << 8;
        const Bytes whole = Descriptor(2, 0, total);
        ASSERT_EQ(whole.size(), total);
        size_t sum = 0;
        int interfaces = 0;
        for (size_t at = 0; at < whole.size(); at += whole[at]) {
            // A length below 2 would stall the walk or read past a descriptor, so the case stops
            // there.
            ASSERT_GE(whole[at], 2);
            sum += whole[at];
            // Only the first interface descriptor's number is checked; the post-increment makes
            // the test true just once.
            if (whole[at + 1] == 4 && interfaces++ == 0) {
                EXPECT_EQ(whole[at + 2], c.interfaceNumber);
            }
        }
        EXPECT_EQ(sum, total);  // the descriptors tile wTotalLength exactly
        // The default code finds the unit only when the configuration uses it, so the 0x1234 case
        // expects -1.
        EXPECT_EQ(FindExtensionUnit(whole, 0x7A4B), c.code == 0x7A4B ? c.unit : -1);
        EXPECT_EQ(FindExtensionUnit(whole, static_cast<uint16_t>(c.code)), c.unit);
    }
}

TEST_F(ChipTest, StringDescriptorsAreUtf16) {
    sim::MachineConfig config = TestConfig();
    // The four-byte UTF-8 sign becomes a UTF-16 surrogate pair, so index 2 has bLength 2 + 2 + 2 +
    // 4 = 10.
    config.devices[0].product = "K\xC3\xA4" "\xF0\x9D\x84\x9E";  // "Kä" and a sign past 0xFFFF
    config.devices[0].serial = "";
    Make(config);

    const struct {
        uint8_t index;
        uint16_t length;
        Bytes expected;
        TransferStatus status;
    } cases[] = {
        {0, 255, {4, 3, 0x09, 0x04}, TransferStatus::ok},
        {1, 255, {28, 3, 'K', 0, 'e', 0, 's', 0, 't', 0, 'r', 0, 'u', 0, 'p', 0, ' ', 0,
                  'A', 0, 'u', 0, 'd', 0, 'i', 0, 'o', 0}, TransferStatus::ok},
        {2, 255, {10, 3, 'K', 0, 0xE4, 0, 0x34, 0xD8, 0x1E, 0xDD}, TransferStatus::ok},
        {2, 2, {10, 3}, TransferStatus::ok},
        {3, 255, {}, TransferStatus::stall},  // no serial: no string
        {9, 255, {}, TransferStatus::stall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.index));
        EXPECT_EQ(Descriptor(3, c.index, c.length, c.status), c.expected);
    }
    // With an empty serial the device descriptor has no serial string index, and string 3 stalls.
    EXPECT_EQ(Descriptor(1, 0, 18)[16], 0);  // iSerialNumber
}

TEST_F(ChipTest, StatusBlocksCarryTheSignature) {
    Bytes area;
    // Vendor request 0x07 returns one 8-byte block per wValue; 12 blocks give the 96-byte area.
    for (uint16_t block = 0; block < 12; ++block) {
        const Bytes part = In(0xC0, 0x07, block, 0, 8);
        area.insert(area.end(), part.begin(), part.end());
    }
    ASSERT_EQ(area.size(), 96u);
    // Block 3, bytes 24 to 31, holds the signature.
    EXPECT_EQ(Bytes(area.begin() + 24, area.begin() + 32), Text(std::string("TESSAMO\0", 8)));
    EXPECT_EQ(area[4] | area[5] << 8, 0x0000);  // running its firmware
    EXPECT_EQ(Bytes(area.begin() + 72, area.begin() + 80),
              (Bytes{0x21, 0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00}));

    AddFault(R"({"kind": "wrong_signature", "op": "GetDevStatus"})");
    // The fault names the request by op name; only block 3 is read back, and it must now differ.
    EXPECT_NE(In(0xC0, 0x07, 3, 0, 8), Bytes(area.begin() + 24, area.begin() + 32));
}

TEST_F(ChipTest, VendorMemoryRequests) {
    // Vendor read 0x25 takes the address in wIndex; 0xFE21 returns the two chipId bytes from the
    // config.
    EXPECT_EQ(In(0xC0, 0x25, 0, 0xFE21, 2), (Bytes{0x13, 0xB0}));
    EXPECT_EQ(Out(0x40, 0x24, 0, 0xFF92, {0x01, 0x02}), TransferStatus::ok);
    // Reading one byte either side of the write shows it landed at 0xFF92 and 0xFF93 only.
    EXPECT_EQ(In(0xC0, 0x25, 0, 0xFF91, 4), (Bytes{0x00, 0x01, 0x02, 0x00}));
    // The chip id is read-only; XDATA ends at 0xFFFF.
    EXPECT_EQ(Out(0x40, 0x24, 0, 0xFE21, {0x77}), TransferStatus::ok);
    EXPECT_EQ(In(0xC0, 0x25, 0, 0xFE21, 1), (Bytes{0x13}));
    // Two bytes from 0xFFFF would cross the end of XDATA.
    In(0xC0, 0x25, 0, 0xFFFF, 2, TransferStatus::stall);
    // wValue's low byte carries address bit 16, so this is 0x10000, past XDATA.
    In(0xC0, 0x25, 0x0100, 0x0000, 1, TransferStatus::stall);  // address bit 16
}

TEST_F(ChipTest, RequestsTheChipDoesNotKnowStall) {
    const struct {
        uint8_t type, request;
    } cases[] = {
        {0xC0, 0x24},  // the write request asked the other way
        {0x40, 0x25},
        {0xC0, 0x99},
        {0x80, 0x00},  // GET_STATUS is not served
        {0x02, 0x01},  // endpoint recipient
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request));
        Bytes data(1, 0);
        // Every case sends one byte, so a stall comes from the request itself, not a zero length.
        EXPECT_EQ(Control(c.type, c.request, 0, 0, data).status, TransferStatus::stall);
    }
}

TEST_F(ChipTest, Probe06AnswersTheRunningCode) {
    // Probe 0x06 answers 0 before any reset and 2 after reset 0x22, once the 700 ms absence is
    // over.
    EXPECT_EQ(In(0xC0, 0x06, 0, 0, 1), Bytes{0});
    EXPECT_EQ(Out(0x40, 0x22, 0, 0, {}), TransferStatus::ok);
    sim::ClockSleepMs(700);
    EXPECT_EQ(In(0xC0, 0x06, 0, 0, 1), Bytes{2});
}

TEST_F(ChipTest, ExtensionUnitCommandsAndData) {
    EXPECT_EQ(DeviceStatus(), 0);  // waiting for a command
    // A command block holds the opcode in byte 1, a little-endian address in bytes 2 and 3 and a
    // length in byte 4.
    ASSERT_EQ(Command({0x00, 0xD0, 0, 0, 8, 0, 0, 0}), TransferStatus::ok);
    EXPECT_EQ(DeviceStatus(), 1);
    EXPECT_EQ(DataIn(8), Text(std::string("TESSAMO\0", 8)));
    EXPECT_EQ(DeviceStatus(), 254);

    // 13 bytes of XDATA: one chunk of 8 and one of 5.
    ASSERT_EQ(Command({0x00, 0x82, 0x1B, 0xFE, 10, 0, 0, 0}), TransferStatus::ok);
    // Only 2 of this chunk's 8 bytes belong to the 10-byte write, which covers 0xFE1B to 0xFE24;
    // the 0xAA bytes are not written.
    EXPECT_EQ(DataOut({1, 2, 3, 4, 5, 6, 7, 8}), TransferStatus::ok);
    EXPECT_EQ(DataOut({9, 10, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}), TransferStatus::ok);
    // 13 bytes from 0xFE1B: offsets 6 and 7 are 0xFE21 and 0xFE22, which keep the chip id, so
    // written bytes 7 and 8 are lost.
    ASSERT_EQ(Command({0x00, 0xC2, 0x1B, 0xFE, 13, 0, 0, 0}), TransferStatus::ok);
    EXPECT_EQ(DataIn(8), (Bytes{1, 2, 3, 4, 5, 6, 0x13, 0xB0}));  // 0xFE21/22 keep the chip id
    // Bytes 9 and 10 were written to 0xFE23 and 0xFE24; 0xFE25 to 0xFE27 stay zero.
    EXPECT_EQ(DataIn(5), (Bytes{9, 10, 0, 0, 0}));
    EXPECT_EQ(DeviceStatus(), 254);

    // A last chunk asked for whole is padded with zeros.
    ASSERT_EQ(Command({0x00, 0xC2, 0x21, 0xFE, 2, 0, 0, 0}), TransferStatus::ok);
    EXPECT_EQ(DataIn(8), (Bytes{0x13, 0xB0, 0, 0, 0, 0, 0, 0}));

    // The status area by block: block 3 holds the signature.
    ASSERT_EQ(Command({0x00, 0xCD, 3, 0, 8, 0, 0, 0}), TransferStatus::ok);
    EXPECT_EQ(DataIn(8), Text(std::string("TESSAMO\0", 8)));
}

TEST_F(ChipTest, ExtensionUnitErrorsLatchUntilCleared) {
    const struct {
        const char* name;
        Bytes command;  // empty: none before the data request
        bool dataIn;
        uint16_t length;
        uint8_t status;
    } cases[] = {
        {"unknown command", {0x00, 0x55, 0, 0, 0, 0, 0, 0}, false, 0, 8},
        {"data without command", {}, true, 8, 3},
        {"data the wrong way", {0x00, 0x82, 0, 0x10, 8, 0, 0, 0}, true, 8, 3},
        {"chunk too long", {0x00, 0xC2, 0, 0x10, 8, 0, 0, 0}, true, 16, 5},
        {"past XDATA", {0x00, 0xC2, 0xF8, 0xFF, 16, 0, 0, 0}, false, 0, 7},
    };
    // Cases with no data step expect the command block itself to stall; the others expect it
    // accepted and the data request to stall.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.command.empty()) {
            EXPECT_EQ(Command(c.command),
                      c.dataIn ? TransferStatus::ok : TransferStatus::stall);
        }
        if (c.dataIn) DataIn(c.length, TransferStatus::stall);
        EXPECT_EQ(DeviceStatus(), c.status);
        // Latched: even a good command stalls until the clear block.
        EXPECT_EQ(Command({0x00, 0xD0, 0, 0, 8, 0, 0, 0}), TransferStatus::stall);
        // A block starting with 0xFF clears the latched status, and the next good command goes
        // through.
        EXPECT_EQ(Command({0xFF, 0, 0, 0, 0, 0, 0, 0}), TransferStatus::ok);
        EXPECT_EQ(DeviceStatus(), 0);
        EXPECT_EQ(Command({0x00, 0xD0, 0, 0, 8, 0, 0, 0}), TransferStatus::ok);
        EXPECT_EQ(DataIn(8).size(), 8u);
    }
}

TEST_F(ChipTest, ExtensionUnitAnswersOnlyItsOwnUnitAndInterface) {
    // Both a wrong unit id and interface 1 in wIndex's low byte must stall.
    EXPECT_EQ(Command({0x00, 0xD0, 0, 0, 8, 0, 0, 0}, kUnit + 1), TransferStatus::stall);
    EXPECT_EQ(Out(0x21, 0x01, 0x0A00, kUnit << 8 | 1, {0x00, 0xD0, 0, 0, 8, 0, 0, 0}),
              TransferStatus::stall);
    EXPECT_EQ(DeviceStatus(), 0);  // a request to another unit latches nothing here
}

TEST_F(ChipTest, DataControlSizeChangesWithinTheChipsLimit) {
    // Request 0x85 on the data selector returns the data-control size as two little-endian bytes;
    // -1 marks a failed read.
    const auto length = [&] {
        const Bytes b = In(0xA1, 0x85, 0x0B00, kUnit << 8, 2);
        return b.size() == 2 ? b[0] | b[1] << 8 : -1;
    };
    EXPECT_EQ(length(), 8);
    // Bytes 4 and 5 hold the asked size, 0x0200 = 512, which the chip caps at 64.
    ASSERT_EQ(Command({0x00, 0x16, 0, 0, 0x00, 0x02, 0, 0}), TransferStatus::ok);  // asks 512
    EXPECT_EQ(length(), 64);
    ASSERT_EQ(Command({0x00, 0xC2, 0, 0xF0, 64, 0, 0, 0}), TransferStatus::ok);
    EXPECT_EQ(DataIn(64).size(), 64u);
    // A reset brings the default back.
    ASSERT_EQ(Command({0x00, 0x09, 0, 0, 0, 0, 0, 0}), TransferStatus::ok);
    sim::ClockSleepMs(700);
    EXPECT_EQ(length(), 8);
}

TEST_F(ChipTest, ResetsLeaveTheBusForAWhileInTheirMode) {
    const struct {
        const char* name;
        uint8_t type, request;
        uint16_t value, index;
        Bytes block;  // extension-unit command instead of a vendor request
        sim::DeviceMode mode;
        int64_t lastReset;
    } cases[] = {
        {"40/20", 0x40, 0x20, 3, 0, {}, sim::DeviceMode::update, 7 << 16 | 3},
        {"40/21", 0x40, 0x21, 1, 0, {}, sim::DeviceMode::update, 8 << 16 | 1},
        {"40/22", 0x40, 0x22, 0, 0, {}, sim::DeviceMode::rom, 9 << 16},
        {"40/01 mode 9", 0x40, 0x01, 2, 9, {}, sim::DeviceMode::rom, 9 << 16 | 2},
        {"XU 07", 0, 0, 0, 0, {0x00, 0x07, 1, 0, 0, 0, 0, 0}, sim::DeviceMode::update, 7 << 16 | 1},
        {"XU 09", 0, 0, 0, 0, {0x00, 0x09, 0, 0, 0, 0, 0, 0}, sim::DeviceMode::rom, 9 << 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::DeviceState before = State();
        const TransferStatus sent =
            c.block.empty() ? Out(c.type, c.request, c.value, c.index, {}) : Command(c.block);
        EXPECT_EQ(sent, TransferStatus::ok);
        const sim::DeviceState after = State();
        EXPECT_EQ(after.mode, c.mode);
        EXPECT_EQ(after.Value(sim::kStateLastReset, -1), c.lastReset);
        EXPECT_EQ(after.Value(sim::kStateResets, 0), before.Value(sim::kStateResets, 0) + 1);
        // Each reset must advance the generation and the reset count by exactly one.
        EXPECT_EQ(sim::ChipGeneration(after), sim::ChipGeneration(before) + 1);
        EXPECT_FALSE(sim::ChipOnBus(*machine_, 0));
        In(0xC0, 0x06, 0, 0, 1, TransferStatus::not_connected);
        sim::ClockSleepMs(500);
        EXPECT_FALSE(sim::ChipOnBus(*machine_, 0));
        // Each case waits out the full 700 ms, so the next case starts with the chip back on the
        // bus.
        sim::ClockSleepMs(200);
        EXPECT_TRUE(sim::ChipOnBus(*machine_, 0));
        In(0xC0, 0x06, 0, 0, 1);
    }
    // Request 0x01 with a mode the chip has no reset for.
    EXPECT_EQ(Out(0x40, 0x01, 0, 6, {}), TransferStatus::stall);
}

TEST_F(ChipTest, ADeviceBackFromAResetMayNotBeReadyAtOnce) {
    sim::MachineConfig config = TestConfig();
    config.devices[0].extra["ready_delay_ms"] = 300;
    Make(config);
    ASSERT_EQ(Out(0x40, 0x22, 0, 0, {}), TransferStatus::ok);
    sim::ClockSleepMs(700);
    // With ready_delay_ms 300 the chip is back at 700 ms but answers not_ready until 300 ms later.
    In(0xC0, 0x06, 0, 0, 1, TransferStatus::not_ready);
    sim::ClockSleepMs(300);
    In(0xC0, 0x06, 0, 0, 1);
}

TEST_F(ChipTest, FaultsActedOutPerRequest) {
    const struct {
        const char* fault;
        TransferStatus status;
        Bytes data;  // of ReadMem at 0xFE21, 2 bytes, when the request went through
    } cases[] = {
        {R"({"kind": "stall", "op": "ReadMem"})", TransferStatus::stall, {}},
        {R"({"kind": "timeout", "op": "C0/25"})", TransferStatus::timeout, {}},
        {R"({"kind": "stall", "op": "ReadMem", "from": "0xFE22"})", TransferStatus::stall, {}},
        {R"({"kind": "stall", "op": "ReadMem", "from": "0xFE30"})", TransferStatus::ok,
         {0x13, 0xB0}},
        {R"({"kind": "stall", "op": "WriteMem"})", TransferStatus::ok, {0x13, 0xB0}},
        {R"({"kind": "corrupt_read", "op": "ReadMem", "mask": 1})", TransferStatus::ok,
         {0x12, 0xB1}},
        {R"({"kind": "device_error", "op": "ReadMem", "value": 9})", TransferStatus::stall, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Faults are cleared for each case so they do not pile up.
        machine_->ClearFaults(0);
        machine_->AddFault(0, sim::ParseFault(nlohmann::json::parse(c.fault), "f"));
        EXPECT_EQ(In(0xC0, 0x25, 0, 0xFE21, 2, c.status), c.data);
    }
}

TEST_F(ChipTest, FaultOnTheNthRequestOnly) {
    // nth 2 hits only the second matching request; the third goes through again.
    AddFault(R"({"kind": "stall", "op": "40/24", "nth": 2})");
    EXPECT_EQ(Out(0x40, 0x24, 0, 0x100, {1}), TransferStatus::ok);
    EXPECT_EQ(Out(0x40, 0x24, 0, 0x100, {1}), TransferStatus::stall);
    EXPECT_EQ(Out(0x40, 0x24, 0, 0x100, {1}), TransferStatus::ok);
}

TEST_F(ChipTest, DisconnectTakesTheDeviceOffTheBusUntilPlugged) {
    AddFault(R"({"kind": "disconnect", "op": "GetDevStatus", "nth": 1})");
    In(0xC0, 0x07, 0, 0, 8, TransferStatus::not_connected);
    EXPECT_FALSE(machine_->Device(0).plugged);
    // The disconnect counts as one chip generation, and the chip stays off the bus until
    // SetPlugged.
    EXPECT_EQ(sim::ChipGeneration(State()), 1u);
    In(0xC0, 0x06, 0, 0, 1, TransferStatus::not_connected);
    machine_->SetPlugged(0, true);
    In(0xC0, 0x07, 0, 0, 8);
}

TEST_F(ChipTest, ExtensionUnitDeviceErrorLatchesItsCode) {
    AddFault(R"({"kind": "device_error", "op": "ReadMem", "value": 9})");
    // The fault hits the memory read behind the command, so the block stalls and its code 9
    // latches.
    EXPECT_EQ(Command({0x00, 0xC2, 0x21, 0xFE, 2, 0, 0, 0}), TransferStatus::stall);
    EXPECT_EQ(DeviceStatus(), 9);
}

TEST_F(ChipTest, ResetThatNeverReturns) {
    AddFault(R"({"kind": "never_returns", "op": "ResetToRom"})");
    ASSERT_EQ(Out(0x40, 0x22, 0, 0, {}), TransferStatus::ok);
    // Even an hour of simulated time does not bring the chip back.
    sim::ClockSleepMs(3600 * 1000);
    EXPECT_FALSE(sim::ChipOnBus(*machine_, 0));
}

TEST_F(ChipTest, AnExchangeMaySpanMachinesOfOneFolder) {
    // Another process opens the same folder: the command sent through one is continued by the
    // other.
    ASSERT_EQ(Command({0x00, 0xC2, 0x21, 0xFE, 2, 0, 0, 0}), TransferStatus::ok);
    // A second machine opened on the same folder reads the data phase set up through the first.
    std::unique_ptr<sim::Machine> other = sim::Machine::OpenExisting(machine_->Folder());
    Bytes data(8, 0);
    sim::SetupPacket setup;
    setup.bmRequestType = 0xA1;
    setup.bRequest = 0x81;
    setup.wValue = 0x0B00;
    setup.wIndex = kUnit << 8;
    setup.wLength = 8;
    EXPECT_EQ(sim::Chip(*other, 0).Control(setup, data.data()).status, TransferStatus::ok);
    EXPECT_EQ(data, (Bytes{0x13, 0xB0, 0, 0, 0, 0, 0, 0}));
}

TEST(ChipFormat, TransferLine) {
    sim::SetupPacket setup;
    setup.bmRequestType = 0xC0;
    setup.bRequest = 0x25;
    setup.wIndex = 0xFE21;
    setup.wLength = 2;
    const uint8_t data[2] = {0x13, 0xB0};
    // The fields are device, bmRequestType, bRequest, then wValue, wIndex and wLength as
    // four-digit hex, the status and the bytes moved, with data after a colon.
    EXPECT_EQ(sim::FormatTransfer(0, setup, data, {TransferStatus::ok, 2}),
              "dev 0 C0 25 0000 FE21 0002 ok 2: 13 B0");
    EXPECT_EQ(sim::FormatTransfer(1, setup, data, {TransferStatus::stall, 0}),
              "dev 1 C0 25 0000 FE21 0002 stall 0");
    setup.bmRequestType = 0x40;
    // For this OUT request the wLength data bytes print even though nothing moved, while the
    // stalled IN request printed none.
    EXPECT_EQ(sim::FormatTransfer(0, setup, data, {TransferStatus::not_connected, 0}),
              "dev 0 40 25 0000 FE21 0002 not_connected 0: 13 B0");
}

}  // namespace
