// Device objects: what CamDev_OpenDevNode makes of a devnode, the transports a CZyvCam offers, the
// device mode from the status block, and the register sequences of the pin and SPI controls.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/CamDev.h"
#include "device/DevLib.h"
#include "device/devlib_fixture.h"
#include "platform/kernel/sync.h"
#include "vendorcmd/CamDev.h"
#include "vendorcmd/ExtUnit.h"
#include "vendorcmd/VendorRequestV2.h"

namespace {

using devlibtest::Chip;
using devlibtest::Transfer;
using devlibtest::Transfers;
using devlibtest::With;

class CamDevTest : public devlibtest::LibraryFixture {
protected:
    // Deleting the object before the library fixture stops lets its teardown run against a live
    // library, and clearing the pointer keeps a later delete from running twice.
    void Stop() override {
        delete object_;
        object_ = nullptr;
        LibraryFixture::Stop();
    }

    // The devnode of list entry index.
    DWORD ListedDevInst(DWORD index = 0) {
        CamDevListEntry* list = nullptr;
        DWORD count = 0;
        DWORD devInst = 0;
        // devInst stays 0 when enumeration fails or index is not below count, and the list is
        // freed on every path.
        if (UsbDev_EnumerateDevices(&list, &count, 0) == 0 && index < count) {
            devInst = list[index].devInst;
        }
        CamDevList_Free(list);
        return devInst;
    }

    // The XDATA writes of the log, as "ADDR=VV".
    std::vector<std::string> RegisterWrites() {
        std::vector<std::string> writes;
        for (const Transfer& t : Transfers(Machine())) {
            // Only vendor OUT requests (type 0x40) with request 0x24 count as XDATA writes, so
            // index 0xFEA0 carrying data "21" becomes "FEA0=21"; snprintf truncates anything past
            // the 16-byte buffer.
            if (t.type != 0x40 || t.request != 0x24) continue;
            char text[16];
            std::snprintf(text, sizeof text, "%04X=%s", t.index, t.data.c_str());
            writes.push_back(text);
        }
        return writes;
    }

    CCamDev* object_ = nullptr;
};

TEST_F(CamDevTest, TheMakersChipBecomesAZyvCamWithBothTransports) {
    Start({Chip(1)});
    const DWORD devInst = ListedDevInst();
    // Clearing the log here leaves only the transfers of the open for the search below.
    Machine().Log().Clear();
    ASSERT_EQ(CamDev_OpenDevNode(devInst, &object_), S_OK);
    // The firmware's byte at 0xC3BA is cleared before any other vendor request.
    const Transfer* first = nullptr;
    const auto log = Transfers(Machine());
    // The mask 0x60 keeps the request-type bits, so the loop stops at the first vendor request in
    // either direction.
    for (const Transfer& t : log) {
        if ((t.type & 0x60) == 0x40) {
            first = &t;
            break;
        }
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, 0x40u);
    EXPECT_EQ(first->request, 0x24u);
    EXPECT_EQ(first->index, 0xC3BAu);
    EXPECT_EQ(first->data, "00");

    // The cast succeeds only if the factory built a CZyvCam rather than a plain device object.
    auto* cam = dynamic_cast<CZyvCam*>(object_);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->GetDevInst(), devInst);
    // Both words set: the vendor requests first, the unit still there for whoever asks.
    EXPECT_EQ(cam->GetTransport(), cam->GetVendorRequest(FALSE));
    EXPECT_NE(cam->GetExtUnit(), nullptr);
    EXPECT_NE(cam->GetWakeEvent(), nullptr);
    EXPECT_EQ(cam->GetDeviceMode(), 0) << "running firmware";

    std::wstring text;
    // String index 1 is read with language id 0x0409.
    EXPECT_TRUE(cam->ReadString(1, 0x0409, text));
    EXPECT_EQ(text, L"Kestrup Audio");
    BYTE buffer[8];
    EXPECT_EQ(cam->GetStringDescriptor(buffer, sizeof buffer, 0, 0x0409),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << "index 0 holds the language ids";
}

TEST_F(CamDevTest, AnUnsignedChipBecomesAPlainDeviceWithoutTransport) {
    Start({Chip(1)});
    // The fault on device 0 makes the signature probe fail, so the factory falls back to the plain
    // object.
    AddFault(0, R"({"kind": "wrong_signature"})");
    ASSERT_EQ(CamDev_OpenDevNode(ListedDevInst(), &object_), S_OK);
    EXPECT_EQ(dynamic_cast<CZyvCam*>(object_), nullptr);
    ASSERT_NE(object_->GetCaps(FALSE), nullptr);
    // The plain object still carries a capability record, which shows that no signature was
    // answered.
    EXPECT_EQ(object_->GetCaps(FALSE)->signatureAnswered, 0u);
}

TEST_F(CamDevTest, NoObjectWhenItsOwnOpenFails) {
    Start({Chip(1)});
    // The device drops off the bus between the factory's probe and the object's own open.
    g_CamDevFactoryHooks.createZyvCam = [](CamDevContext* context) -> CZyvCam* {
        Platform_Machine().SetPlugged(0, false);
        return CamDev_HookCreateZyvCam(context);
    };
    // The factory reports E_FAIL and writes no object back when the object's own open fails.
    EXPECT_EQ(CamDev_OpenDevNode(ListedDevInst(), &object_), E_FAIL);
    EXPECT_EQ(object_, nullptr);
}

TEST_F(CamDevTest, OpenOfAMissingDevnodeReturnsTheOpenError) {
    Start({Chip(1)});
    // This non-null sentinel shows that the failed open writes null back; it is never dereferenced
    // when that holds.
    object_ = reinterpret_cast<CCamDev*>(1);
    const HRESULT result = CamDev_OpenDevNode(0x7FFF0000, &object_);
    EXPECT_NE(result, S_OK);
    // Differing from E_FAIL shows that the open error of the missing devnode is passed through
    // rather than replaced.
    EXPECT_NE(result, E_FAIL);
    EXPECT_EQ(object_, nullptr);
}

// A device object without a device, whose capability copy a test fills.
class BareCam : public CZyvCam {
public:
    // With a null context, GetDeviceMode and the transports work only from the capability copy the
    // test fills.
    BareCam() : CZyvCam(nullptr) {}
    CamDevCaps& Caps() { return m_caps; }
};

TEST(ZyvCamTest, DeviceModeFromTheStatusBlock) {
    // m goes to status byte 64 and w to bytes 4 and 5. With m 0, the top two bits of w decide:
    // none gives 0, bit 15 alone gives 1, and bit 14 gives -1. With m 17, bit 14 gives 3 and bit
    // 15 gives -1. With 18 (0x12), the result is 2 whatever w is. Other m values, such as 1, give
    // -1.
    struct Case {
        BYTE m;
        WORD w;
        int mode;
    } cases[] = {
        {0, 0x0000, 0},  {0, 0x8000, 1},  {0, 0x4000, -1}, {0, 0xC000, -1}, {0, 0x3FFF, 0},
        {17, 0x4000, 3}, {17, 0x4ABC, 3}, {17, 0x8000, -1}, {18, 0x0000, 2}, {18, 0xC000, 2},
        {1, 0x0000, -1}, {0x12, 0x8000, 2},
    };
    BareCam cam;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.m) << " " << std::hex << c.w);
        cam.Caps().statusBlock[64] = c.m;
        // The word is stored little-endian, so 0x4ABC puts 0xBC in byte 4 and 0x4A in byte 5.
        cam.Caps().statusBlock[4] = static_cast<BYTE>(c.w);
        cam.Caps().statusBlock[5] = static_cast<BYTE>(c.w >> 8);
        EXPECT_EQ(cam.GetDeviceMode(), c.mode);
    }
}

TEST(ZyvCamTest, VendorRequestTransportMadeOnDemand) {
    BareCam cam;
    EXPECT_EQ(cam.GetTransport(), nullptr) << "no capability record can be probed";
    EXPECT_EQ(cam.GetVendorRequest(FALSE), nullptr);
    // TRUE builds the transport on demand and later calls return the same object, while FALSE and
    // GetTransport go by the capability word.
    CVendorRequestV2* made = cam.GetVendorRequest(TRUE);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(cam.GetVendorRequest(TRUE), made);
    EXPECT_EQ(cam.GetVendorRequest(FALSE), nullptr) << "the capability word still says no";
    // A zero-timeout wait that returns WAIT_OBJECT_0 proves that the cancel signalled the wake
    // event.
    cam.CancelResetWait();
    EXPECT_EQ(WaitForSingleObject(cam.GetWakeEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(CamDevTest, RegisterSequencesOfThePinsAndTheSpiController) {
    // These presets are the register values the sequences start from; all cases share one opened
    // device and run in the listed order.
    Start({With(Chip(1), "registers", {{"FEA0", 0x20}, {"FEA6", 0x21}, {"FEA1", 0x02},
                                       {"FEA7", 0x00}})});
    ASSERT_EQ(CamDev_OpenDevNode(ListedDevInst(), &object_), S_OK);
    auto* cam = dynamic_cast<CZyvCam*>(object_);
    ASSERT_NE(cam, nullptr);
    // In the SPI case, opcode 0xD8 goes to FCE8 and address 0x123456 is split low byte first into
    // FCE9=56, FCEA=34 and FCEB=12.
    struct Case {
        const char* name;
        DWORD (*run)(CZyvCam*);
        std::vector<std::string> writes;
    } cases[] = {
        {"enable write protect", [](CZyvCam* c) { return c->EnableFlashWriteProtect(); },
         {"FEA0=21", "FEA6=20"}},
        {"disable write protect", [](CZyvCam* c) { return c->DisableFlashWriteProtect(); },
         {"FEA0=21", "FEA6=21"}},
        {"GPIO clear", [](CZyvCam* c) { return c->GpioPinsClear(); },
         {"FEA0=01", "FEA6=21", "FEA1=00", "FEA7=01"}},
        {"GPIO set", [](CZyvCam* c) { return c->GpioPinsSet(); },
         {"FEA0=21", "FEA6=01", "FEA1=02", "FEA7=01"}},
        {"SPI control",
         [](CZyvCam* c) { return c->RunSpiCtrlCommand(0xD8, 0x123456); },
         {"FCE2=06", "FCE1=00", "FCE8=D8", "FCE9=56", "FCEA=34", "FCEB=12", "FCE7=01", "FCEE=05",
          "FCED=06", "FCFC=00", "FCFB=FF", "FCE0=82",
          // the controller never reports done: then the write-protect pins are opened
          "FEA0=21", "FEA6=01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log per case compares only that call's writes, and the call's return value
        // is not checked.
        Machine().Log().Clear();
        c.run(cam);
        EXPECT_EQ(RegisterWrites(), c.writes);
    }
}

}  // namespace
