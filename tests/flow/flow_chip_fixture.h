// A flow object opened on the first device of a simulated machine, with the globals that the
// reset rules read put back after each test.
#pragma once
#include <vector>

#include "app/ThreadFlag.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "platform/mfc/cwnd.h"
#include "sim/memory.h"
#include "worker/StatusReport.h"

namespace flowtest {

class StopDialog : public CWnd, public CThreadFlag {};

class FlowChipFixture : public devlibtest::LibraryFixture {
protected:
    void SetUp() override {
        g_ExtDlg1 = g_ExtDlg2 = g_MainDlg = nullptr;
        g_uUpdateStepMask = 0;
        g_nMemType = MEM_SPI;
    }
    void TearDown() override {
        g_ExtDlg1 = g_ExtDlg2 = g_MainDlg = nullptr;
        g_uUpdateStepMask = 0;
        g_nMemType = MEM_SPI;
        devlibtest::LibraryFixture::TearDown();
    }

    // One maker's chip with these chip-id digits and XDATA registers, opened by flow_.
    void StartChip(const std::string& chipId, const nlohmann::json& registers,
                   const nlohmann::json& extra = nlohmann::json::object()) {
        nlohmann::json device = devlibtest::Chip(1, "KA3130000001", chipId);
        device["registers"] = registers;
        for (auto& item : extra.items()) device[item.key()] = item.value();
        Start({device});
        flow_.m_hDevice = 0;
        flow_.m_uDevIndex = 0;
        ASSERT_TRUE(flow_.MP_OpenDevice(0));
    }

    size_t TransferCount() { return devlibtest::Transfers(Machine()).size(); }

    void RequestStop() {
        stop_.WriteStopRequest(TRUE);
        g_MainDlg = &stop_;
    }

    StopDialog stop_;
    CMpFlow4 flow_;
};

}  // namespace flowtest
