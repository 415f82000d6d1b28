// The SPI flash leaf made by the memory-info factory on the first chip of a simulated machine:
// the chip-type ini and the settings the sequences read, the recording dialog as the live dialog
// (see common/ui_recorder.h), with a stop request that may arrive right after a chosen post.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/AppGlobals.h"
#include "common/chip_fixture.h"
#include "common/run_globals.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "platform/mfc/afxwin.h"
#include "platform/user/messagebox.h"
#include "programmers/FlashInfo.h"
#include "sim/chip.h"
#include "sim/memory.h"
#include "support/ICTypeIni.h"
#include "support/Settings.h"
#include "worker/StatusReport.h"

namespace flashtest {

using sim::DeviceMode;
using testutil::Posted;

constexpr DWORD kFlashSize = 0x80000;
constexpr DWORD kTagAddress = 0xEFFE;
constexpr BYTE kOldContent = 0x3C;  // what the flash holds before a run

// A chip as machine.json describes it, with a 512 KiB serial flash.
struct ChipProfile {
    const char* chipId;
    BYTE chipCode;  // of the chip-type ini
    nlohmann::json registers = nlohmann::json::object();
    nlohmann::json extra = nlohmann::json::object();
    const char* pid = "0001";
    const char* vid = "7A4C";
};

inline nlohmann::json DeviceFor(const ChipProfile& profile) {
    nlohmann::json device = devlibtest::Chip(1, "KA3130000001", profile.chipId);
    device["vid"] = profile.vid;
    device["pid"] = profile.pid;
    device["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", kFlashSize}}});
    device["registers"] = profile.registers;
    device["spi_sr"] = 0x8C;  // protected, as a chip leaves the factory
    for (auto& item : profile.extra.items()) device[item.key()] = item.value();
    return device;
}

// An SPI image: code from 0, the tag 55 AA at 0xEFFE, a code header at 0xF000 holding `items`.
inline std::vector<BYTE> SpiImage(DWORD size = 0x10000, std::vector<BYTE> items = {},
                                  BYTE count = 0) {
    std::vector<BYTE> image(size);
    for (DWORD i = 0; i < size; ++i) image[i] = static_cast<BYTE>((i * 13 + (i >> 11)) | 0x01);
    if (size >= kTagAddress + 2) {
        image[kTagAddress] = 0x55;
        image[kTagAddress + 1] = 0xAA;
    }
    if (size >= 0xF000 + 6 + items.size()) {
        std::fill(image.begin() + 0xF000, image.begin() + 0xF006, 0x00);
        image[0xF000] = 0x55;
        image[0xF005] = count;
        std::copy(items.begin(), items.end(), image.begin() + 0xF006);
    }
    return image;
}

class FlashFixture : public testutil::ChipFixture {
protected:
    void SetUp() override {
        testutil::ChipFixture::SetUp();
        g_nMemType = MEM_SPI;
        g_nBusType = 0;
        g_CustomizeUI = 6;
        g_CmdLineMode = FALSE;
        g_uUpdateStepMask = 19;
        MessageBox_Script({});
    }
    void Stop() override {
        EndRecording();
        ReleaseMemInfo(FALSE);
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
        delete g_SettingsIni;
        g_SettingsIni = nullptr;
        g_LastStatus = 0;
        testutil::ChipFixture::Stop();
    }
    void TearDown() override {
        testutil::ChipFixture::TearDown();
        MessageBox_StopScript();
        testutil::ResetRunGlobals();
        g_CustomizeUI = 0;
    }

    // The machine, the chip ini and settings, the leaf opened on the chip with its device status
    // read, and the recording dialog (none in the command-line mode).
    void StartChip(const ChipProfile& profile, const std::string& settings = "",
                   size_t stopAfter = 0, const std::vector<nlohmann::json>& others = {}) {
        std::vector<nlohmann::json> devices = {DeviceFor(profile)};
        devices.insert(devices.end(), others.begin(), others.end());
        Start(devices);
        ASSERT_EQ(Flash().Fill(kOldContent), sim::MemoryResult::ok);
        g_pICTypeIni = new CICTypeIni();
        ASSERT_TRUE(g_pICTypeIni->ParseText(CString(
            L"[Vendor Info M1]\r\nConfigAddress=0xF000\r\nConfigSize=4096\r\n"
            L"TagAddress=0xEFFE\r\n")));
        g_pICTypeIni->m_ChipCode = profile.chipCode;
        if (!settings.empty()) {
            g_SettingsIni = new CIniFile;
            ASSERT_TRUE(g_SettingsIni->ParseText(CString(settings.c_str())));
        }
        CreateMemInfo();
        leaf_ = dynamic_cast<CSPIFlashInfo_USB*>(g_pDevFlow);
        ASSERT_NE(leaf_, nullptr);
        ASSERT_TRUE(leaf_->MP_OpenDevice(0));
        leaf_->MP_GetDeviceStatus();
        if (!g_CmdLineMode) StartRecording(stopAfter);
        Machine().Log().Clear();
    }

    // Gives the leaf its own copy of image as the file image.
    void HoldFileImage(const std::vector<BYTE>& image) {
        std::free(leaf_->m_pFileImage);
        leaf_->m_pFileImage = nullptr;
        leaf_->m_uFileImageSize = static_cast<DWORD>(image.size());
        if (image.empty()) return;
        leaf_->m_pFileImage = static_cast<BYTE*>(std::malloc(image.size()));
        std::memcpy(leaf_->m_pFileImage, image.data(), image.size());
    }

    // The protect bits of the flash's status register are set.
    bool FlashProtected() {
        return (Machine().State(0).Value(sim::kStateFlashStatus, 0x8C) & 0x1C) != 0;
    }
    int64_t Resets() { return StateValue(0, sim::kStateResets); }
    sim::DeviceMode Mode() { return Machine().State(0).mode; }

    CSPIFlashInfo_USB* leaf_ = nullptr;
};

}  // namespace flashtest
