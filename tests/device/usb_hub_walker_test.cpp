// The hub walk's lists: the USB devices by interface, and the record kept for one devnode.
#include <gtest/gtest.h>

#include "device/UsbHubWalker.h"
#include "device/devlib_fixture.h"
#include "platform/cfgmgr/cfgmgr32.h"

namespace {

using devlibtest::Chip;

class UsbHubWalkerTest : public devlibtest::LibraryFixture {};

TEST_F(UsbHubWalkerTest, KeepsOnlyTheRecordAboveTheGivenDevnode) {
    Start({Chip(1), Chip(2, "KA3130000002")});
    CUsbHubWalker walker;
    ASSERT_TRUE(walker.Walk(0));
    ASSERT_EQ(walker.Records().size(), 2u);
    const DWORD second = walker.Records()[1].devInst;
    ASSERT_NE(second, 0u);
    CString path = walker.Records()[1].interfacePath;
    EXPECT_NE(path.MakeUpper().Find(L"KA3130000002"), -1) << path.GetString();

    // From the audio function below the second chip, only the second chip's record stays.
    DEVINST function = 0;
    ASSERT_EQ(CM_Get_Child(&function, second, 0), CR_SUCCESS);
    auto records = walker.Records();
    CUsbHubWalker::KeepAncestorsOf(records, function);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].devInst, second);

    records = walker.Records();
    CUsbHubWalker::KeepAncestorsOf(records, 0x7FFF0000);
    EXPECT_TRUE(records.empty());
}

}  // namespace
