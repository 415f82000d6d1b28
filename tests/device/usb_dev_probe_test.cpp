// The capability probe and the re-probe against simulated chips: the maker's chip, a device whose
// extension unit is another vendor's, a chip with a wrong signature, and failing requests.
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cfgmgr/cfgmgr32.h"
#include "sim/fault.h"
#include "usb_dev_fixture.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Device 0 is the maker's chip and device 1 carries vendor id 0D8C and its own xu_code, so each
// test picks one of the two by index.
class Probe : public usbdevtest::DriverFixture {
protected:
    void SetUp() override {
        json chip = treetest::Device("7A4C", "0001", "KA3130000001", 2);
        json foreign = treetest::Device("0D8C", "0014", "", 1);
        foreign["xu_code"] = "1234";
        MakeMachine({chip, foreign}, nullptr, true);
        StartDriver();
    }

    // Failure is only an EXPECT, so the context still comes back to the caller and the test goes
    // on to check what the probe does with it.
    CamDevContext& Open(size_t index) {
        CamDevContext& context = NewContext();
        EXPECT_EQ(UsbDev_OpenByIndex(&context, static_cast<DWORD>(index), 0), 0u);
        return context;
    }

    // The parsed fault stays on that device index until ClearFaults removes it, so faults added in
    // a test pile up.
    void AddFault(size_t device, const json& fault) {
        Machine().AddFault(device, sim::ParseFault(fault, "fault"));
    }

    // Vendor status requests the machine saw for a device.
    size_t StatusRequests(size_t device) {
        size_t count = 0;
        // The space after the device number keeps device 1 from also counting lines of a device
        // 10; rfind at position 0 is a starts-with test.
        const std::string prefix = "dev " + std::to_string(device) + " C0 07 ";
        for (const auto& line : Machine().Log().Lines()) count += line.rfind(prefix, 0) == 0;
        return count;
    }
};

TEST_F(Probe, TheMakersChipAnswersVendorRequests) {
    CamDevContext& context = Open(0);
    ASSERT_TRUE(UsbDev_ProbeCapabilities(&context, FALSE));
    const CamDevCaps* caps = context.caps;
    ASSERT_NE(caps, nullptr);
    // These offsets follow the standard USB device descriptor: byte 0 is bLength (18), bytes 8-9
    // idVendor and 12-13 bcdDevice, both little-endian.
    EXPECT_EQ(caps->deviceDescriptor[0], 18);
    EXPECT_EQ(caps->deviceDescriptor[8] | caps->deviceDescriptor[9] << 8, 0x7A4C);
    EXPECT_EQ(caps->deviceDescriptor[12] | caps->deviceDescriptor[13] << 8, 0x0100);
    ASSERT_NE(caps->configDescriptor, nullptr);
    // Byte 1 of a configuration descriptor is its descriptor type, 2.
    EXPECT_EQ(caps->configDescriptor[1], 2);
    EXPECT_EQ(caps->extUnitFound, 1u);
    EXPECT_EQ(caps->extUnitId, 6u);
    EXPECT_EQ(caps->signatureAnswered, 1u);
    EXPECT_EQ(caps->vendorRequestsUsable, 1u);
    EXPECT_EQ(caps->fallbackAnswered, 0u);
    EXPECT_EQ(std::memcmp(caps->statusBlock + 24, "TESSAMO", 8), 0);
    // 96 bytes in twelve blocks.
    EXPECT_EQ(StatusRequests(0), 12u);

    // A record that exists is kept unless the probe is forced.
    EXPECT_TRUE(UsbDev_ProbeCapabilities(&context, FALSE));
    // With FALSE the existing record is kept as the same pointer and no status request is sent;
    // only TRUE reads the twelve blocks again, taking the count from 12 to 24.
    EXPECT_EQ(context.caps, caps);
    EXPECT_EQ(StatusRequests(0), 12u);
    EXPECT_TRUE(UsbDev_ProbeCapabilities(&context, TRUE));
    EXPECT_EQ(StatusRequests(0), 24u);
}

// The foreign device has no extension unit of the maker's, so neither the signature nor any C0/07
// status block is asked of it.
TEST_F(Probe, AnotherVendorsUnitIsNotAskedForTheSignature) {
    CamDevContext& context = Open(1);
    ASSERT_TRUE(UsbDev_ProbeCapabilities(&context, FALSE));
    EXPECT_EQ(context.caps->extUnitFound, 0u);
    EXPECT_EQ(context.caps->signatureAnswered, 0u);
    EXPECT_EQ(context.caps->vendorRequestsUsable, 0u);
    EXPECT_EQ(context.caps->fallbackAnswered, 0u);
    EXPECT_EQ(StatusRequests(1), 0u);
}

TEST_F(Probe, WithoutTheSignatureTheOneByteRequestDecides) {
    struct Case {
        const char* what;
        json faults;
        DWORD fallback;
    } cases[] = {
        {"a wrong signature", json::array({{{"kind", "wrong_signature"}}}), 1},
        // The last of the twelve blocks decides whether the status block was read.
        {"a stalled last status block",
         json::array({{{"kind", "stall"}, {"op", "C0/07"}, {"nth", 12}}}), 1},
        {"a stalled status block and request 06",
         json::array({{{"kind", "stall"}, {"op", "C0/07"}}, {{"kind", "stall"}, {"op", "C0/06"}}}),
         0},
    };
    // Faults are cleared on each pass so one case's stalls do not carry into the next, and every
    // case probes a fresh context with force set.
    for (const auto& c : cases) {
        Machine().ClearFaults(0);
        for (const auto& fault : c.faults) AddFault(0, fault);
        CamDevContext& context = Open(0);
        ASSERT_TRUE(UsbDev_ProbeCapabilities(&context, TRUE)) << c.what;
        EXPECT_EQ(context.caps->extUnitFound, 1u) << c.what;
        EXPECT_EQ(context.caps->signatureAnswered, 0u) << c.what;
        EXPECT_EQ(context.caps->vendorRequestsUsable, 0u) << c.what;
        EXPECT_EQ(context.caps->fallbackAnswered, c.fallback) << c.what;
    }
}

TEST_F(Probe, FailedDescriptorReadsMakeNoRecord) {
    CamDevContext& context = Open(0);
    // A stall on the standard GET_DESCRIPTOR request (80/06) makes the probe fail without
    // allocating caps; ProbeTransports then returns FALSE and leaves the 77 in unit, and it takes
    // null for the other two outputs.
    AddFault(0, {{"kind", "stall"}, {"op", "80/06"}});
    EXPECT_FALSE(UsbDev_ProbeCapabilities(&context, FALSE));
    EXPECT_EQ(context.caps, nullptr);
    int unit = 77;
    EXPECT_FALSE(UsbDev_ProbeTransports(&context, &unit, nullptr, nullptr));
    EXPECT_EQ(unit, 77);
}

TEST_F(Probe, ReprobeAfterAReset) {
    CamDevContext& context = Open(0);
    // The sentinels -2 and 9 are chosen so that each output has to be written for the checks below
    // to pass.
    int unit = -2;
    DWORD fallback = 9;
    DWORD signature = 9;
    ASSERT_TRUE(UsbDev_ProbeTransports(&context, &unit, &fallback, &signature));
    EXPECT_EQ(unit, 6);
    EXPECT_EQ(signature, 1u);
    EXPECT_EQ(fallback, 0u);
    EXPECT_EQ(StatusRequests(0), 4u);  // 32 bytes

    // Without the vendor signature the extension unit's handshake still answers.
    AddFault(0, {{"kind", "stall"}, {"op", "C0/07"}});
    // The same context is probed again with the status request now stalling, so the signature
    // drops to 0 while the fallback handshake answers and the unit stays 6.
    ASSERT_TRUE(UsbDev_ProbeTransports(&context, &unit, &fallback, &signature));
    EXPECT_EQ(unit, 6);
    EXPECT_EQ(signature, 0u);
    EXPECT_EQ(fallback, 1u);
}

}  // namespace
