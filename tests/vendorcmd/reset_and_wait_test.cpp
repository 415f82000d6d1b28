// Reset and wait against the simulated chip: each reset road, the extra wait of some chips, the
// time limit, foreign and late devices. The machine's clock runs at scale 0, so every wait is
// instant while the clock still advances by it; elapsed times are read on that clock.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/CamDev.h"
#include "device/ProxyDrv.h"
#include "device/VendorReq.h"
#include "common/machine_span.h"
#include "device/devlib_fixture.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "vendorcmd/CamDev.h"

namespace {

using devlibtest::Chip;
using devlibtest::Foreign;
using devlibtest::Transfer;
using devlibtest::Transfers;
using devlibtest::With;

constexpr DWORD kUnit = 6;

class ResetAndWaitTest : public devlibtest::LibraryFixture {
protected:
    void Stop() override {
        CamDevContext_Close(&context_);
        LibraryFixture::Stop();
    }

    // Opens the chip at list index into context_ and empties the transfer log.
    void Open(DWORD index = 0) {
        std::memset(&context_, 0, sizeof context_);
        ASSERT_EQ(UsbDev_OpenByIndex(&context_, index, 0), 0u);
        Machine().Log().Clear();
    }

    // Keeps the time the call took (elapsed_, the host's own time included) and the time it
    // waited (waited_): lower bounds go on the first, upper bounds on the second.
    DWORD Reset(WORD resetArg, WORD mode, CamDevResetValues values, BOOL preferExtUnit = FALSE,
                LONG timeoutMs = 15000, DWORD settleMs = 0, HANDLE wake = nullptr) {
        const testutil::MachineSpan span;
        const DWORD result = CamDev_ResetAndWait(&context_, resetArg, mode, values, preferExtUnit,
                                                 timeoutMs, wake, settleMs);
        elapsed_ = span.ElapsedMs();
        waited_ = span.WaitedMs();
        return result;
    }

    bool Sent(unsigned type, unsigned request, const std::string& dataPrefix = "") {
        for (const Transfer& t : Transfers(Machine())) {
            if (t.type == type && t.request == request &&
                t.data.compare(0, dataPrefix.size(), dataPrefix) == 0) {
                return true;
            }
        }
        return false;
    }

    // What one open of the chip at list index waits (it polls the device until it is ready),
    // taken over ten opens to the millisecond.
    ULONGLONG OpenWaits(DWORD index) {
        const testutil::MachineSpan span;
        for (int i = 0; i < 10; ++i) {
            CamDevContext context{};
            EXPECT_EQ(UsbDev_OpenByIndex(&context, index, 0), 0u);
            CamDevContext_Close(&context);
        }
        return (span.WaitedMs() + 5) / 10;
    }

    // Transfers of this request type and code on device.
    size_t Count(unsigned type, unsigned request, unsigned device = 0) {
        size_t count = 0;
        for (const Transfer& t : Transfers(Machine())) {
            count += t.device == device && t.type == type && t.request == request;
        }
        return count;
    }

    CamDevContext context_{};
    ULONGLONG elapsed_ = 0;
    ULONGLONG waited_ = 0;
};

constexpr CamDevResetValues kVendorRoad = {kUnit, 0, 1, 1};
constexpr CamDevResetValues kFallbackRoad = {kUnit, 1, 0, 1};
constexpr CamDevResetValues kProbed = {0, 0, 0, 0};

struct RoadCase {
    const char* name;
    WORD resetArg;
    WORD mode;
    CamDevResetValues values;
    BOOL preferExtUnit;
    // The reset on the wire: a vendor request (type, request, wValue, wIndex), or an extension-unit
    // command block when block is given.
    unsigned type, request, value, index;
    const char* block;
    int64_t lastReset;  // mode << 16 | argument as the chip took it
    bool answerByUnit;  // the answer wait reads the status area through the unit
};

const RoadCase kRoads[] = {
    {"VendorRom", 0, 9, kVendorRoad, FALSE, 0x40, 0x22, 0, 0, nullptr, 9 << 16, false},
    {"VendorUpdate", 1, 7, kVendorRoad, FALSE, 0x40, 0x20, 1, 0, nullptr, 7 << 16 | 1, false},
    {"ProbedIsVendor", 0, 7, kProbed, FALSE, 0x40, 0x20, 0, 0, nullptr, 7 << 16, false},
    {"Mode10", 0, 10, kProbed, TRUE, 0x40, 0x22, 0, 0, nullptr, 9 << 16, false},
    {"FallbackUpdate", 0, 7, kFallbackRoad, FALSE, 0x40, 0x01, 0, 7, nullptr, 7 << 16, false},
    {"FallbackRom", 1, 9, kFallbackRoad, FALSE, 0x40, 0x01, 1, 9, nullptr, 9 << 16 | 1, false},
    // The unit's road swaps the arguments 0 and 1.
    {"UnitUpdate0", 0, 7, kVendorRoad, TRUE, 0x21, 0x01, 0, 0, "00 07 01 00", 7 << 16 | 1, true},
    {"UnitUpdate1", 1, 7, kVendorRoad, TRUE, 0x21, 0x01, 0, 0, "00 07 00 00", 7 << 16, true},
    {"UnitUpdate2", 2, 7, kVendorRoad, TRUE, 0x21, 0x01, 0, 0, "00 07 02 00", 7 << 16 | 2, true},
    {"UnitRom", 0, 9, kVendorRoad, TRUE, 0x21, 0x01, 0, 0, "00 09 00 00", 9 << 16, true},
    // Preferring the unit needs a unit id of 1 or more; 0 keeps the vendor road.
    {"PreferWithUnitZero", 0, 9, {0, 0, 1, 1}, TRUE, 0x40, 0x22, 0, 0, nullptr, 9 << 16, false},
};

class ResetRoadTest : public ResetAndWaitTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(ResetRoadTest, ResetsAndReopensTheDeviceInPlace) {
    const RoadCase& c = GetParam();
    Start({Chip(1)});
    Open();
    const DWORD oldDevInst = context_.devInst;
    const std::wstring location = context_.locationPath;

    ASSERT_EQ(Reset(c.resetArg, c.mode, c.values, c.preferExtUnit), 0u);

    EXPECT_EQ(StateValue(0, "resets"), 1);
    EXPECT_EQ(StateValue(0, "last_reset"), c.lastReset);
    if (c.block) {
        EXPECT_TRUE(Sent(0x21, 0x01, c.block)) << "reset block " << c.block;
        EXPECT_FALSE(Sent(0x40, 0x22) || Sent(0x40, 0x20) || Sent(0x40, 0x01));
    } else {
        bool found = false;
        for (const Transfer& t : Transfers(Machine())) {
            found |= t.type == c.type && t.request == c.request && t.value == c.value &&
                     t.index == c.index;
        }
        EXPECT_TRUE(found) << "reset request " << std::hex << c.request;
    }
    // The wait for an answer: request 06, or the status area through the unit.
    EXPECT_EQ(Sent(0xC0, 0x06), !c.answerByUnit);
    EXPECT_EQ(Sent(0x21, 0x01, "00 CD"), c.answerByUnit);

    EXPECT_NE(context_.devInst, oldDevInst) << "the context holds the new devnode";
    EXPECT_EQ(std::wstring(context_.locationPath), location);
    EXPECT_TRUE(context_.deviceHandleLow || context_.deviceHandleHigh);
    EXPECT_NE(context_.interfaceFile, nullptr);
    BYTE descriptor[18] = {};
    EXPECT_TRUE(ProxyDrv_GetDeviceDescriptor(context_.deviceHandleLow, context_.deviceHandleHigh,
                                             descriptor))
        << "the reopened handles answer";
}

INSTANTIATE_TEST_SUITE_P(Roads, ResetRoadTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<RoadCase>& info) {
                             return info.param.name;
                         });

TEST_F(ResetAndWaitTest, SomeChipsGetTwoMoreSecondsToComeBack) {
    struct Case {
        const char* chipId;
        bool extra;
    } cases[] = {{"13B0", true}, {"14B0", true}, {"13B7", true}, {"10B0", false}, {"13A0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipId);
        Start({With(Chip(1, "KA3130000001", c.chipId), "reset_absent_ms", 0)});
        Open();
        ASSERT_EQ(Reset(0, 9, kVendorRoad), 0u);
        if (c.extra) {
            EXPECT_GE(elapsed_, 2000u);
        } else {
            EXPECT_LT(waited_, 2000u);
        }
    }
}

// The limit counts the search after the settle wait (and the extra wait of slow chips), the opens
// of the devices listed meanwhile included; it ends the search between passes over the list.
TEST_F(ResetAndWaitTest, EndsAtItsTimeLimitWhenTheDeviceNeverReturns) {
    struct Case {
        const char* name;
        std::vector<nlohmann::json> devices;
        LONG timeoutMs;
        DWORD settleMs;
        ULONGLONG uncountedMs;
        ULONGLONG passMs;  // one pass over the list: its opens and its pause
    } cases[] = {
        {"empty list", {Chip(1)}, 3000, 0, 0, 200},
        // The list stays one entry long: every pass opens the foreign device (200 ms) and ends in
        // the 500 ms wait for a short list.
        {"a foreign device stays listed", {Chip(1), Foreign(2)}, 3000, 0, 0, 700},
        {"the whole time", {Chip(1), Foreign(2)}, 15000, 0, 0, 700},
        {"after the settle", {Chip(1), Foreign(2)}, 15000, 5000, 5000, 700},
        {"after the settle and the extra wait",
         {Chip(1, "KA3130000001", "13B0"), Foreign(2)}, 15000, 5000, 7000, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.devices);
        AddFault(0, R"({"kind": "never_returns", "op": "ResetToRom"})");
        Open();
        EXPECT_EQ(Reset(0, 9, kVendorRoad, FALSE, c.timeoutMs, c.settleMs),
                  static_cast<DWORD>(ERROR_TIMEOUT));
        const ULONGLONG limit = static_cast<ULONGLONG>(c.timeoutMs) + c.uncountedMs;
        EXPECT_GE(elapsed_, limit);
        EXPECT_LT(waited_, limit + c.passMs);
        EXPECT_EQ(context_.devInst, 0u) << "the context is closed";
        EXPECT_FALSE(context_.deviceHandleLow || context_.deviceHandleHigh);
    }
}

TEST_F(ResetAndWaitTest, SkipsAForeignDeviceListedFirst) {
    Start({Foreign(2), Chip(1)});
    Open(1);
    const std::wstring location = context_.locationPath;
    ASSERT_EQ(Reset(0, 9, kVendorRoad), 0u);
    EXPECT_EQ(std::wstring(context_.locationPath), location);
    EXPECT_EQ(context_.caps, nullptr);
    ASSERT_TRUE(UsbDev_ProbeCapabilities(&context_, FALSE));
    EXPECT_EQ(context_.caps->deviceDescriptor[8] | context_.caps->deviceDescriptor[9] << 8, 0x7A4C);
}

// With the device access API's 5 s settle: the 15 s limit counts only the search after it (and
// after the 2 s more of slow chips). A chip back after the limit is found only when the host
// made the search's last pass after it came back; the search waits no longer for it.
TEST_F(ResetAndWaitTest, WaitsForADeviceThatComesBackLate) {
    struct Case {
        const char* chipId;
        int absentMs;
        bool inTime;
    } cases[] = {
        {"10B0", 9000, true},  {"10B0", 14000, true},  {"10B0", 17000, true},
        {"13B0", 19000, true}, {"10B0", 21000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chipId) + " " + std::to_string(c.absentMs));
        Start({With(Chip(1, "KA3130000001", c.chipId), "reset_absent_ms", c.absentMs)});
        Open();
        const DWORD result = Reset(0, 7, kVendorRoad, FALSE, 15000, 5000);
        if (c.inTime) {
            EXPECT_EQ(result, 0u);
        }
        if (result == 0) {
            EXPECT_GE(elapsed_, static_cast<ULONGLONG>(c.absentMs));
        } else {
            EXPECT_EQ(result, static_cast<DWORD>(ERROR_TIMEOUT));
            EXPECT_GE(elapsed_, 20000u);
        }
        EXPECT_LT(waited_, 20000u + 200u + 1u) << "no pause after the limit";
    }
}

// A chip back within the limit is found, however long the devices listed with it keep each pass:
// here one that answers "not ready" for ever, whose every open waits 5 s. The limit passes during
// a pass that began before the chip was back; the search ends only after a pass that began after
// the limit, which finds it. A chip back long after that pass began is not waited for.
TEST_F(ResetAndWaitTest, AChipBackInTimeIsFoundBehindADeviceThatNeverGetsReady) {
    const struct {
        int absentMs;
        bool inTime;
    } cases[] = {{12000, true}, {14000, true}, {40000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.absentMs);
        Start({With(Chip(1, "KA3130000001"), "reset_absent_ms", c.absentMs),
               With(Chip(2, "KA3130000002"), "ready_delay_ms", 100000000)});
        Machine().UpdateState(1, [](sim::DeviceState& s) { s.values["absent_until"] = 1; });
        Open(0);
        const DWORD result = Reset(0, 9, kVendorRoad);
        if (c.inTime) {
            EXPECT_EQ(result, 0u);
        } else {
            EXPECT_LT(waited_, 40000u);
        }
        if (result == 0) {
            EXPECT_GE(elapsed_, static_cast<ULONGLONG>(c.absentMs));
        }
    }
}

// Other devices leave and come back while the search looks: one listed ahead of the chip drops
// off the bus as the pass after the limit opens it, or one ahead comes back during that pass. The
// chip, back before the limit, is found either way, as the list cannot shift under that pass.
// A device that never gets ready (every open waits 5 s) sets the pace of the passes.
TEST_F(ResetAndWaitTest, FindsTheChipWhileOtherDevicesLeaveOrComeBack) {
    const nlohmann::json neverReady = With(Chip(1, "KA3130000001"), "ready_delay_ms", 100000000);
    const struct {
        const char* name;
        const char* otherFault;  // for the device ahead of the chip
        int otherAbsentUntil;
    } cases[] = {
        // The third open of the device ahead is the first one after the limit.
        {"a device ahead drops off", R"({"kind": "disconnect", "op": "GetDescriptor", "nth": 3})",
         0},
        {"a device ahead comes back", nullptr, 18000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start({neverReady, Chip(2, "KA3130000002"),
               With(Chip(3, "KA3130000003"), "reset_absent_ms", 14000)});
        Machine().UpdateState(0, [](sim::DeviceState& s) { s.values["absent_until"] = 1; });
        Open(2);
        const std::wstring location = context_.locationPath;
        if (c.otherFault) AddFault(1, c.otherFault);
        if (c.otherAbsentUntil) {
            const int64_t until = static_cast<int64_t>(GetTickCount64()) + c.otherAbsentUntil;
            Machine().UpdateState(1, [&](sim::DeviceState& s) { s.values["absent_until"] = until; });
        }
        ASSERT_EQ(Reset(0, 9, kVendorRoad), 0u);
        EXPECT_EQ(std::wstring(context_.locationPath), location);
        EXPECT_GE(elapsed_, 15000u);
    }
}

// Each device listed ahead of the chip is opened (and waited for) before the chip is reached; on
// a bus full of chips one pass alone outlasts the limit. The last chip must still be found, and
// one that never returns must fail in a time a user waits for.
TEST_F(ResetAndWaitTest, FindsTheLastChipOfAFullBusOrGivesUpSoon) {
    const unsigned chips = 127;
    std::vector<nlohmann::json> devices;
    for (unsigned port = 1; port <= chips; ++port) {
        devices.push_back(Chip(port, "KA31300" + std::to_string(10000 + port)));
    }
    for (const bool returns : {true, false}) {
        SCOPED_TRACE(returns ? "the chip returns" : "the chip never returns");
        Start(devices);
        if (!returns) AddFault(chips - 1, R"({"kind": "never_returns", "op": "ResetToRom"})");
        Open(chips - 1);
        const std::wstring location = context_.locationPath;
        const DWORD result = Reset(0, 9, kVendorRoad, FALSE, 15000, 5000);
        EXPECT_EQ(StateValue(chips - 1, "resets"), 1);
        EXPECT_EQ(StateValue(0, "resets"), 0);
        if (returns) {
            ASSERT_EQ(result, 0u);
            EXPECT_EQ(std::wstring(context_.locationPath), location);
        } else {
            EXPECT_EQ(result, static_cast<DWORD>(ERROR_TIMEOUT));
            EXPECT_GE(elapsed_, 20000u);
            EXPECT_LT(waited_, 60000u);
        }
    }
}

// Before Windows 6.0 a device has no location path: the device that comes back is the one at the
// bus address (and under the hub) kept at open, and no other.
TEST_F(ResetAndWaitTest, BeforeWindows6TheChipIsFoundByItsAddressAndHub) {
    const nlohmann::json onHub1 = With(Chip(2, "KA3130000011"), "hub", {1});
    const nlohmann::json onHub2 = With(Chip(2, "KA3130000012"), "hub", {2});
    struct Case {
        const char* name;
        const char* version;
        const char* processor;
        std::vector<nlohmann::json> devices;
        DWORD index;
        DWORD port;
    } cases[] = {
        {"5.1, one chip", "5.1.2600", "x86", {Chip(1)}, 0, 1},
        {"5.1, the middle one of three", "5.1.2600", "x86",
         {Chip(1, "KA3130000001"), Chip(2, "KA3130000002"), Chip(3, "KA3130000003")}, 1, 2},
        {"5.2, the last of three", "5.2.3790", "x64",
         {Chip(1, "KA3130000001"), Chip(2, "KA3130000002"), Chip(3, "KA3130000003")}, 2, 3},
        {"5.1, one port number under two hubs", "5.1.2600", "x86", {onHub1, onHub2}, 1, 2},
        {"5.1, one port number under two hubs, the first", "5.1.2600", "x86", {onHub1, onHub2},
         0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.devices, 0, c.version, c.processor);
        Open(c.index);
        EXPECT_EQ(context_.locationPath[0], L'\0');
        EXPECT_EQ(context_.deviceAddress, c.port);
        const DWORD hub = context_.ancestors[0];
        for (const WORD mode : {WORD{7}, WORD{9}}) {
            ASSERT_EQ(Reset(0, mode, kVendorRoad, FALSE, 15000, 5000), 0u) << "mode " << mode;
        }
        for (size_t device = 0; device < c.devices.size(); ++device) {
            EXPECT_EQ(StateValue(device, "resets"), device == c.index ? 2 : 0) << device;
        }
        EXPECT_EQ(context_.deviceAddress, c.port);
        EXPECT_EQ(context_.ancestors[0], hub);
        ASSERT_TRUE(UsbDev_ProbeCapabilities(&context_, FALSE));
        // The chip answers from ROM code now: the context holds the chip that was reset.
        EXPECT_EQ(context_.caps->statusBlock[5], 0x40);
    }
}

// A device back on the bus that keeps answering "not ready" past the open's own wait fails the
// open, with the caller's context as it was, so the search goes on until the device answers.
TEST_F(ResetAndWaitTest, ADeviceThatStaysNotReadyIsTakenOnlyOnceItAnswers) {
    const nlohmann::json slow = With(With(Chip(1), "reset_absent_ms", 1000), "ready_delay_ms", 12000);
    Start({slow});
    Open();
    ASSERT_EQ(VendorReq_ResetToMode(context_.deviceHandleLow, context_.deviceHandleHigh, 0, 9), 0u);
    CamDevContext_Close(&context_);
    Sleep(1000);
    CamDevContext untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    CamDevContext candidate = untouched;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(UsbDev_OpenByIndex(&candidate, 0, 0), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_GE(GetTickCount64() - start, 5000u);
    EXPECT_EQ(std::memcmp(&candidate, &untouched, sizeof candidate), 0);
    Sleep(7000);
    std::memset(&candidate, 0, sizeof candidate);
    ASSERT_EQ(UsbDev_OpenByIndex(&candidate, 0, 0), 0u);
    CamDevContext_Close(&candidate);

    Start({With(slow, "ready_delay_ms", 7000)});
    Open();
    ASSERT_EQ(Reset(0, 9, kVendorRoad), 0u);
    EXPECT_GE(elapsed_, 8000u);
    BYTE descriptor[18] = {};
    EXPECT_TRUE(ProxyDrv_GetDeviceDescriptor(context_.deviceHandleLow, context_.deviceHandleHigh,
                                             descriptor));
}

TEST_F(ResetAndWaitTest, AnEmptyLocationPathMatchesNoDevice) {
    Start({Chip(1)});
    Open();
    context_.locationPath[0] = L'\0';
    EXPECT_EQ(Reset(0, 9, kVendorRoad, FALSE, 3000), static_cast<DWORD>(ERROR_TIMEOUT));
}

TEST_F(ResetAndWaitTest, RefusesABadContextOrModeWithoutTraffic) {
    Start({Chip(1)});
    Open();
    struct Case {
        const char* name;
        void (*spoil)(CamDevContext&);
        WORD mode;
    } cases[] = {
        {"mode 8", [](CamDevContext&) {}, 8},
        {"mode 3", [](CamDevContext&) {}, 3},
        {"no magic", [](CamDevContext& c) { c.magic[0] = 'X'; }, 9},
        {"no device handle",
         [](CamDevContext& c) {
             c.deviceHandleLow = 0;
             c.deviceHandleHigh = 0;
         },
         9},
        {"no interface file", [](CamDevContext& c) { c.interfaceFile = nullptr; }, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CamDevContext copy = context_;
        c.spoil(copy);
        EXPECT_EQ(CamDev_ResetAndWait(&copy, 0, c.mode, kVendorRoad, FALSE, 1000, nullptr, 0),
                  static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(CamDev_ResetAndWait(nullptr, 0, 9, kVendorRoad, FALSE, 1000, nullptr, 0),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(Transfers(Machine()).empty());
    EXPECT_EQ(StateValue(0, "resets"), 0);
}

TEST_F(ResetAndWaitTest, AFailedResetCommandLeavesTheContextOpen) {
    Start({Chip(1)});
    Open();
    AddFault(0, R"({"kind": "stall", "op": "ResetToRom"})");
    const DWORD result = Reset(0, 9, kVendorRoad);
    EXPECT_NE(result, 0u);
    EXPECT_NE(result, static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_NE(context_.devInst, 0u);
    EXPECT_TRUE(context_.deviceHandleLow || context_.deviceHandleHigh);
}

TEST_F(ResetAndWaitTest, ASignalBeforeTheResetDoesNotShortenTheSettle) {
    Start({Chip(1)});
    Open();
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetEvent(wake);
    ASSERT_EQ(Reset(0, 9, kVendorRoad, FALSE, 0, 5000, wake), 0u);
    EXPECT_GE(elapsed_, 5000u);
    CloseHandle(wake);
}

TEST_F(ResetAndWaitTest, ResetValuesTwoAndFiveSkipTheSettle) {
    Start({With(Chip(1), "reset_absent_ms", 0)});
    Open();
    ASSERT_EQ(Reset(2, 7, kVendorRoad, FALSE, 15000, 5000), 0u);
    EXPECT_LT(waited_, 5000u);
    EXPECT_EQ(StateValue(0, "last_reset"), 7 << 16 | 2);
}

// The pauses of a reset against the limit the device access API gives it, 15 s: every pause but
// the last, which the limit may cut short, is as long as it should be.
struct Pauses {
    size_t count;  // pauses, the last one included
    ULONGLONG ms;  // each
    bool Hold(ULONGLONG waited) const {
        return waited + 2 >= (count - 1) * ms && waited <= count * ms + 2;
    }
};

// A reset answered "not ready" (a chip still coming back from an earlier reset) is sent again
// after a pause of 300 ms each time.
TEST_F(ResetAndWaitTest, AResetAnsweredNotReadyIsSentAgainAfter300Ms) {
    Start({With(Chip(1), "ready_delay_ms", 100000000)});
    Open();
    const int64_t now = static_cast<int64_t>(sim::ClockNowMs());
    Machine().UpdateState(0, [&](sim::DeviceState& s) { s.values["absent_until"] = now; });
    EXPECT_EQ(Reset(0, 9, kVendorRoad, FALSE, 15000), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(StateValue(0, "resets"), 0);
    const size_t sends = Count(0x40, 0x22);
    ASSERT_GE(sends, 2u);
    EXPECT_TRUE((Pauses{sends - 1, 300}.Hold(waited_))) << sends << " sends in " << waited_;
}

// A chip found again that answers "not connected" is asked again after a pause of 300 ms each
// time.
TEST_F(ResetAndWaitTest, AChipThatDoesNotAnswerIsAskedAgainAfter300Ms) {
    Start({With(Chip(1), "reset_absent_ms", 0)});
    const ULONGLONG openMs = OpenWaits(0);
    Open();
    AddFault(0, R"({"kind": "disconnect", "op": "C0/06"})");
    EXPECT_EQ(Reset(0, 9, kVendorRoad, FALSE, 15000), static_cast<DWORD>(ERROR_TIMEOUT));
    const size_t asks = Count(0xC0, 0x06);
    ASSERT_GE(asks, 2u);
    // The search opened the chip once before the asks.
    EXPECT_TRUE((Pauses{asks - 1, 300}.Hold(waited_ - openMs))) << asks << " asks in " << waited_;
}

// While the list holds fewer devices than the search has looked at (another chip, never the one
// reset), every pass over it opens that chip and ends in a pause of 500 ms; the last pass, after
// the limit, ends without one.
TEST_F(ResetAndWaitTest, ASearchPastTheEndOfTheListPauses500Ms) {
    Start({Chip(1, "KA3130000001"), Chip(2, "KA3130000002")});
    const ULONGLONG openMs = OpenWaits(1);
    AddFault(0, R"({"kind": "never_returns", "op": "ResetToRom"})");
    Open(0);
    EXPECT_EQ(Reset(0, 9, kVendorRoad, FALSE, 15000), static_cast<DWORD>(ERROR_TIMEOUT));
    const size_t passes = Count(0x80, 0x06, 1);  // each open reads the other chip's descriptor
    ASSERT_GE(passes, 2u);
    EXPECT_TRUE((Pauses{passes - 1, 500}.Hold(waited_ - passes * openMs)))
        << passes << " passes in " << waited_;
}

// On the unit's road every exchange of the reset waits 5 s for its answer: a chip-id read before
// the reset that is never answered costs 5 s more than one answered at once, and the reset goes
// on.
TEST_F(ResetAndWaitTest, AnUnansweredUnitExchangeIsGivenUpAfterFiveSeconds) {
    ULONGLONG waits[2] = {};
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "never answered");
        Start({With(Chip(1), "reset_absent_ms", 0)});
        Open();
        if (!answered) AddFault(0, R"({"kind": "timeout", "op": "ReadMem", "nth": 1})");
        ASSERT_EQ(Reset(0, 9, kVendorRoad, TRUE), 0u);
        EXPECT_TRUE(Sent(0x21, 0x01, "00 09")) << "the reset went by the unit";
        waits[answered] = waited_;
    }
    EXPECT_GE(waits[false], waits[true] + 5000 - 2);
    EXPECT_LE(waits[false], waits[true] + 5000 + 2);
}

}  // namespace
