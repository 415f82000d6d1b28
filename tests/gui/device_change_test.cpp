// Device-change notifications from the simulated machine: what a registered dialog is told when a
// device leaves and comes back, for which classes, and the registration's failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/test_dialog.h"
#include "platform/device_tree_fixture.h"
#include "platform/gui/headless_view.h"
#include "platform/setupapi/device_tree.h"
#include "platform/setupapi/guid.h"
#include "platform/user/dbt.h"

namespace guitest {
namespace {

// One device-interface notice as the dialog got it: the event code, the class from the broadcast,
// and the interface path copied out of dbcc_name so it outlives the broadcast.
struct Notice {
    UINT event;
    GUID classGuid;
    std::wstring name;
};

// A dialog that registers for one interface class and records what it is told.
class DeviceDialog : public CDialog {
public:
    // Built on the shared test template so the same object can run modal through DoModal or
    // modeless through CreateIndirect, as the tests below do.
    explicit DeviceDialog(const GUID& watched) : watched_(watched) {
        InitModalIndirect(TestTemplate());
    }

    std::vector<Notice> notices;
    std::vector<UINT> otherEvents;
    HDEVNOTIFY registration = nullptr;

protected:
    // Registers the window for interface notices of the watched class only, keeping the handle in
    // registration so OnDestroy can drop it and tests can unregister or keep it themselves.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        // The size must cover the whole structure; the last test shows that a filter claiming 8
        // bytes is refused with ERROR_INVALID_DATA.
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = watched_;
        registration = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        return TRUE;
    }

    // Sorts each WM_DEVICECHANGE: a broadcast with an interface header goes to notices, and
    // anything else, including an event with no data, goes to otherEvents. Returning TRUE accepts
    // every event.
    afx_msg BOOL OnDeviceChange(UINT event, DWORD_PTR data) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* item = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
            notices.push_back(Notice{event, item->dbcc_classguid, item->dbcc_name});
        } else {
            otherEvents.push_back(event);
        }
        return TRUE;
    }

    // Unregisters only while registration is still set, so a test that clears the member first
    // leaves the registration alive after the window is gone.
    afx_msg void OnDestroy() {
        if (registration) UnregisterDeviceNotification(registration);
        registration = nullptr;
    }

    DECLARE_MESSAGE_MAP()

private:
    GUID watched_;
};

BEGIN_MESSAGE_MAP(DeviceDialog, CDialog)
    ON_WM_DEVICECHANGE()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

class DeviceChangeTest : public treetest::MachineFixture {
protected:
    void SetUp() override {
        // Every test starts from a machine with two devices of vendor 7A4C, which the tests
        // address by index 0 and 1.
        MakeMachine({treetest::Device("7A4C", "0001", "KA3130000001", 1),
                     treetest::Device("7A4C", "0002", "KA3130000002", 2)});
    }

    // The path of the machine device's interface of the class, as the device tree shows it.
    static std::wstring InterfacePath(int device, const GUID& classGuid) {
        // A fresh snapshot is taken on each call, so a lookup after a re-enumeration sees the
        // current devnodes. Only audio_function nodes of the given device are searched, the first
        // interface of the class wins, and an empty string means none was found.
        const DeviceTree tree = DeviceTree::Current();
        for (const DevNodeInfo& node : tree.Nodes()) {
            if (node.kind != DevNodeKind::audio_function || node.deviceIndex != device) continue;
            for (const DevNodeInterface& item : node.interfaces) {
                if (item.classGuid == classGuid) return item.path;
            }
        }
        return L"";
    }

    HeadlessDialogs views;
};

TEST_F(DeviceChangeTest, AnUnpluggedAndPluggedDeviceIsToldWhileTheDialogRuns) {
    const std::wstring path = InterfacePath(1, KSCATEGORY_AUDIO);
    ASSERT_FALSE(path.empty());
    DeviceDialog dialog(KSCATEGORY_AUDIO);
    int passes = 0;
    bool pluggedBack = false;
    // Runs on each pass of the modal loop: the first pass unplugs device 1, the pass after the
    // removal notice plugs it back exactly once, and the dialog ends after two notices or 200
    // passes, so a lost notice fails the count check instead of hanging.
    views.OnPass([&](CDialog&) {
        if (++passes == 1) Machine().SetPlugged(1, false);
        if (dialog.notices.size() == 1 && !pluggedBack) {
            Machine().SetPlugged(1, true);
            pluggedBack = true;
        }
        if (dialog.notices.size() >= 2 || passes > 200) dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_EQ(dialog.notices.size(), 2u) << "after " << passes << " passes";
    EXPECT_EQ(dialog.notices[0].event, static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(dialog.notices[1].event, static_cast<UINT>(DBT_DEVICEARRIVAL));
    for (const Notice& notice : dialog.notices) {
        EXPECT_EQ(notice.classGuid, KSCATEGORY_AUDIO);
        EXPECT_EQ(notice.name, path);
    }
    // Only interface broadcasts may reach the dialog here.
    EXPECT_TRUE(dialog.otherEvents.empty());
}

TEST_F(DeviceChangeTest, OnlyTheRegisteredClassIsTold) {
    struct Row {
        const char* name;
        GUID watched;
        size_t notices;
    };
    // The expected counts say device 0 has audio, render and USB device interfaces but no video
    // one; a watched class present gives one removal and one arrival.
    const Row rows[] = {
        {"audio", KSCATEGORY_AUDIO, 2},
        {"render", KSCATEGORY_RENDER, 2},
        {"video", KSCATEGORY_VIDEO, 0},
        {"usb device", GUID_DEVINTERFACE_USB_DEVICE, 2},
    };
    for (const Row& row : rows) {
        DeviceDialog dialog(row.watched);
        ASSERT_TRUE(dialog.CreateIndirect(TestTemplate()));
        ASSERT_NE(dialog.registration, nullptr);
        // The first poll after registering sets the baseline, so devices already present bring no
        // arrival.
        DeviceNotify_Poll(true);
        EXPECT_TRUE(dialog.notices.empty()) << row.name;  // what was there is not news
        Machine().SetPlugged(0, false);
        DeviceNotify_Poll(true);
        Machine().SetPlugged(0, true);
        DeviceNotify_Poll(true);
        EXPECT_EQ(dialog.notices.size(), row.notices) << row.name;
        for (const Notice& notice : dialog.notices) EXPECT_EQ(notice.classGuid, row.watched);
    }
}

TEST_F(DeviceChangeTest, ADeviceThatCameBackBetweenTwoPollsLeftAndArrived) {
    struct Row {
        const char* name;
        std::function<void()> leaveAndComeBack;
    };
    const Row rows[] = {
        // Recorded by the machine, the tree unchanged at the next poll.
        {"unplugged and plugged in again",
         [this] {
             Machine().SetPlugged(0, false);
             Machine().SetPlugged(0, true);
         }},
        // Not recorded: seen by its new devnodes at the same paths.
        {"a new generation", [this] { Reenumerate(0); }},
    };
    for (const Row& row : rows) {
        DeviceDialog dialog(KSCATEGORY_AUDIO);
        ASSERT_TRUE(dialog.CreateIndirect(TestTemplate()));
        // Both ways of leaving and returning happen before any poll, so the single poll must infer
        // a removal followed by an arrival.
        row.leaveAndComeBack();
        DeviceNotify_Poll(true);
        ASSERT_EQ(dialog.notices.size(), 2u) << row.name;
        EXPECT_EQ(dialog.notices[0].event, static_cast<UINT>(DBT_DEVICEREMOVECOMPLETE));
        EXPECT_EQ(dialog.notices[1].event, static_cast<UINT>(DBT_DEVICEARRIVAL));
        // The path is looked up after the change, so equal names show the interface came back at
        // the same path.
        EXPECT_EQ(dialog.notices[0].name, InterfacePath(0, KSCATEGORY_AUDIO)) << row.name;
        EXPECT_EQ(dialog.notices[1].name, dialog.notices[0].name) << row.name;
        // A second poll with no change must add nothing: each change is told once.
        DeviceNotify_Poll(true);
        EXPECT_EQ(dialog.notices.size(), 2u) << row.name << ": told once";
    }
}

TEST_F(DeviceChangeTest, AnUnregisteredOrDestroyedWindowIsToldNothing) {
    DeviceDialog dialog(KSCATEGORY_AUDIO);
    ASSERT_TRUE(dialog.CreateIndirect(TestTemplate()));
    ASSERT_TRUE(UnregisterDeviceNotification(dialog.registration));
    // The first unregister spends the handle and a second fails; clearing the member then stops
    // OnDestroy from trying again.
    EXPECT_FALSE(UnregisterDeviceNotification(dialog.registration));
    dialog.registration = nullptr;
    Machine().SetPlugged(0, false);
    DeviceNotify_Poll(true);
    EXPECT_TRUE(dialog.notices.empty());

    // A registration whose window went sends to nobody (and does not crash the poll).
    DeviceDialog gone(KSCATEGORY_AUDIO);
    ASSERT_TRUE(gone.CreateIndirect(TestTemplate()));
    // kept holds the registration for release at the end, while clearing the member makes
    // OnDestroy skip unregistering, leaving a live registration for a destroyed window.
    const HDEVNOTIFY kept = gone.registration;
    gone.registration = nullptr;  // OnDestroy leaves it registered
    gone.DestroyWindow();
    Machine().SetPlugged(0, true);
    DeviceNotify_Poll(true);
    EXPECT_TRUE(gone.notices.empty());
    UnregisterDeviceNotification(kept);
}

TEST_F(DeviceChangeTest, RegistrationRefusesWhatItCannotWatch) {
    DeviceDialog dialog(KSCATEGORY_AUDIO);
    ASSERT_TRUE(dialog.CreateIndirect(TestTemplate()));
    DEV_BROADCAST_DEVICEINTERFACE_W good{};
    good.dbcc_size = sizeof(good);
    good.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    DEV_BROADCAST_DEVICEINTERFACE_W volume = good;
    volume.dbcc_devicetype = DBT_DEVTYP_VOLUME;
    DEV_BROADCAST_DEVICEINTERFACE_W shortSize = good;
    shortSize.dbcc_size = 8;
    struct Row {
        const char* name;
        HANDLE recipient;
        void* filter;
        DWORD flags;
        DWORD error;
    };
    // Each row breaks one requirement: a window handle with the service flag, a handle naming no
    // window, no filter, the wrong device type, and a size too small; each must return null with
    // the listed error.
    const Row rows[] = {
        {"service handle", dialog.m_hWnd, &good, DEVICE_NOTIFY_SERVICE_HANDLE,
         ERROR_INVALID_PARAMETER},
        {"no window", reinterpret_cast<HANDLE>(0x12345), &good, 0, ERROR_INVALID_WINDOW_HANDLE},
        {"no filter", dialog.m_hWnd, nullptr, 0, ERROR_INVALID_DATA},
        {"volume filter", dialog.m_hWnd, &volume, 0, ERROR_INVALID_DATA},
        {"short filter", dialog.m_hWnd, &shortSize, 0, ERROR_INVALID_DATA},
    };
    for (const Row& row : rows) {
        // Clearing the last error first makes sure the error checked comes from this call and not
        // an earlier one.
        SetLastError(0);
        EXPECT_EQ(RegisterDeviceNotificationW(row.recipient, row.filter, row.flags), nullptr)
            << row.name;
        EXPECT_EQ(GetLastError(), row.error) << row.name;
    }
    // The 32-byte filter the main dialog passes.
    EXPECT_EQ(sizeof(good), 32u);
}

}  // namespace
}  // namespace guitest
