// A machine with the proxy driver installed and running, for the device layer's enumeration,
// open and probe.
#pragma once
#include <cstring>
#include <deque>

#include <gtest/gtest.h>

#include "device/CamDev.h"
#include "device/ProxyDrv.h"
#include "platform/drivers/zyvuapx.h"
#include "platform/device_tree_fixture.h"

namespace usbdevtest {

class DriverFixture : public treetest::MachineFixture {
protected:
    // Call after MakeMachine.
    void StartDriver() {
        ZyvUapx_Register();
        g_IsVistaOrLater = OsIsVersionOrGreater(6, 0, 0);
        ProxyDrv_Startup();
        ASSERT_TRUE(ProxyDrv_DriverHandle()) << "the proxy driver did not open";
    }

    void TearDown() override {
        for (auto& context : opened_) CamDevContext_Close(&context);
        ProxyDrv_Shutdown();
        g_IsVistaOrLater = FALSE;
    }

    // A context that the fixture closes at the end.
    CamDevContext& NewContext() {
        opened_.emplace_back();
        std::memset(&opened_.back(), 0, sizeof(CamDevContext));
        return opened_.back();
    }

private:
    std::deque<CamDevContext> opened_;
};

}  // namespace usbdevtest
