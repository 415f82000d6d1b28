// Closing the device of the memory-info object: the device library lets it go, so the next open
// finds the chip afresh instead of the device of the run before.
#include <gtest/gtest.h>

#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"

namespace {

class DevCloseTest : public devlibtest::LibraryFixture {
protected:
    void TearDown() override {
        g_pDevFlow = nullptr;
        devlibtest::LibraryFixture::TearDown();
    }
};

TEST_F(DevCloseTest, ClosesTheOpenDeviceAndForgetsItsHandle) {
    Start({devlibtest::Chip(1)});
    CDevFlow flow;
    g_pDevFlow = &flow;
    ASSERT_TRUE(flow.MP_OpenDevice(0));
    ASSERT_NE(DevLib_GetDevInst(), 0u);
    CDevFlow::DEV_CloseDevice();
    EXPECT_EQ(flow.m_hDevice, 0u);
    EXPECT_EQ(g_CurrentDevice, nullptr) << "the library no longer holds the device";

    CDevFlow::DEV_CloseDevice();  // nothing open: nothing to do
    EXPECT_EQ(flow.m_hDevice, 0u);
    g_pDevFlow = nullptr;
    CDevFlow::DEV_CloseDevice();  // no memory-info object
}

}  // namespace
