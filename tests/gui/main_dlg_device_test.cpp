// The main dialog and the devices: which arrivals and removals ask the worker for a new list, a
// new selection in the device list, and Start kept off while such a request is unanswered.
#include <gtest/gtest.h>

#include <cwctype>

#include "device/DevLib.h"
#include "gui/main_dlg_fixture.h"
#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/setupapi/guid.h"

namespace maindlgtest {
namespace {

// A class GUID that is neither the audio nor the video category; the "arrival of another class"
// row uses it to show that only those two categories lead to a scan.
const GUID kVolume = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// A device-interface notification as the platform sends it: the header and the name after it.
struct Notification {
    // Header and name share one buffer owned by the vector, so a Notification must outlive the
    // SendMessage that reads the pointer Param returns.
    std::vector<BYTE> bytes;
    LPARAM Param() { return reinterpret_cast<LPARAM>(bytes.data()); }
};

// The buffer is the struct plus name.size() wide characters; dbcc_name already holds one character
// inside the struct, which leaves room for the terminating zero written below, and dbcc_size
// reports the whole buffer.
Notification InterfaceNotice(const GUID& classGuid, const std::wstring& name) {
    Notification n;
    n.bytes.resize(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + name.size() * sizeof(WCHAR));
    auto* item = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(n.bytes.data());
    item->dbcc_size = static_cast<DWORD>(n.bytes.size());
    item->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    item->dbcc_classguid = classGuid;
    std::copy(name.begin(), name.end(), item->dbcc_name);
    item->dbcc_name[name.size()] = 0;
    return n;
}

// A bare header of volume type with 8 spare bytes and no class GUID, so the dialog can only tell
// it apart by dbch_devicetype.
Notification VolumeNotice() {
    Notification n;
    n.bytes.resize(sizeof(DEV_BROADCAST_HDR) + 8);
    auto* header = reinterpret_cast<DEV_BROADCAST_HDR*>(n.bytes.data());
    header->dbch_size = static_cast<DWORD>(n.bytes.size());
    header->dbch_devicetype = DBT_DEVTYP_VOLUME;
    return n;
}

// The interface name of a devnode: its instance id with "#" for "\", here in lower case.
std::wstring InterfaceNameOf(DWORD devInst) {
    // At most 200 characters go into a zeroed 201-character buffer, so the last element stays zero
    // and the loop below always finds an end.
    WCHAR id[201] = {};
    EXPECT_EQ(CM_Get_Device_IDW(devInst, id, 200, 0), CR_SUCCESS);
    std::wstring name = L"\\\\?\\";
    for (const WCHAR* ch = id; *ch; ++ch) {
        name += *ch == L'\\' ? L'#' : static_cast<WCHAR>(std::towlower(*ch));
    }
    return name + L"#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global";
}

// Whether a row's notice carries the interface name of the device the test opened, or a fixed name
// that matches no simulated device.
enum class Name { open_device, other_device };

// One WM_DEVICECHANGE case: the dialog state set before sending it, and what must follow (scans
// posted, m_nLastResult, whether the status reads "Device Opened").
struct ChangeRow {
    const char* name;
    UINT event;
    GUID classGuid;
    bool volume;  // a notification that is no device interface
    bool deviceOpen, busy, runError, resetPending;
    Name named;
    int scans;         // scan requests posted
    int lastResult;    // m_nLastResult afterwards (1 before)
    bool deviceOpened; // status "Device Opened"
};

// Each row gets a fresh recording worker and dialog, so the scans compared at the end belong to
// that row alone. For example "the open device leaves, idle" expects two scans and m_nLastResult
// 0, while the same removal with a reset pending expects one scan.
TEST_F(MainDlgTest, DeviceChangesAskForANewListOnlyWhenIdle) {
    const UINT in = DBT_DEVICEARRIVAL, out = DBT_DEVICEREMOVECOMPLETE;
    const GUID audio = KSCATEGORY_AUDIO, video = KSCATEGORY_VIDEO;
    const Name own = Name::open_device, other = Name::other_device;
    const ChangeRow rows[] = {
        {"audio arrival", in, audio, false, false, false, false, true, other, 1, 1, true},
        {"video arrival", in, video, false, false, false, false, false, other, 1, 1, true},
        {"arrival of another class", in, kVolume, false, false, false, false, false, other, 0, 1,
         false},
        {"a volume", in, audio, true, false, false, false, false, other, 0, 1, false},
        {"arrival while a device is open", in, audio, false, true, false, false, false, other, 0,
         1, false},
        {"arrival during a run", in, audio, false, false, true, false, false, other, 0, 1, false},
        {"arrival after an error box", in, audio, false, false, false, true, false, other, 0, 1,
         false},
        {"the open device leaves, idle", out, audio, false, true, false, false, false, own, 2, 0,
         false},
        {"the open device leaves during a run", out, audio, false, true, true, false, false, own, 0,
         1, false},
        {"the open device leaves, reset pending", out, audio, false, true, false, false, true, own,
         1, 0, false},
        {"another device leaves, idle", out, audio, false, true, false, false, false, other, 1, 0,
         false},
        {"another device leaves during a run", out, audio, false, true, true, false, false, other,
         0, 1, false},
        {"another device leaves, reset pending", out, audio, false, false, false, false, true,
         other, 0, 1, false},
        {"a device leaves, none open", out, video, false, false, false, false, false, other, 1, 0,
         false},
        {"another event", DBT_DEVNODES_CHANGED, audio, false, false, false, false, false, other, 0,
         1, false},
    };
    // Two chips, so device 0 can be opened while the other one is still present.
    StartMachine({Chip("0001", "KA3130000001"), devlibtest::Chip(2, "KA3130000002")});
    for (const ChangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Stops the previous row's worker and puts a new, empty one in g_WorkerThread.
        UseRecordingWorker();
        CKestrup_Unifold_ZyvproxyDlg dialog;
        Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
            // Device 0 is opened even for rows without an open device, because its devnode yields
            // the interface name the "own" rows send; a failed ASSERT only leaves this step.
            const DWORD opened = DevLib_OpenDevice(0);
            ASSERT_NE(opened, 0u);
            const std::wstring ownName = InterfaceNameOf(opened);
            const std::wstring otherName = L"\\\\?\\usb#vid_0d8c&pid_0014#fx0001#{6994ad04}";
            // m_hDevice is what tells the dialog whether a device is open: the opened handle, or 0
            // after the device is closed again.
            if (!row.deviceOpen) DevLib_CloseDevice();
            g_pDevFlow->m_hDevice = row.deviceOpen ? opened : 0;
            d.m_bBusy = row.busy;
            d.m_bRunError = row.runError;
            d.m_bResetPending = row.resetPending;
            // Starts at 1 so that rows expecting 0 show the handler reset it, and rows expecting 1
            // show it was left alone.
            d.m_nLastResult = 1;
            Notification notice =
                row.volume ? VolumeNotice()
                           : InterfaceNotice(row.classGuid, row.named == own ? ownName : otherName);
            // DBT_DEVNODES_CHANGED carries no data, so lParam is 0 there; every row expects the
            // handler to answer TRUE.
            EXPECT_EQ(d.SendMessage(WM_DEVICECHANGE, row.event,
                                    row.event == DBT_DEVNODES_CHANGED ? 0 : notice.Param()),
                      TRUE);
            EXPECT_EQ(d.m_nLastResult, row.lastResult);
            EXPECT_EQ(d.m_strStatus == L"Device Opened", row.deviceOpened);
            // An arrival that opens a device also clears a pending reset: the audio arrival row
            // sets resetPending and expects it false afterwards.
            if (row.event == in && row.deviceOpened) {
                EXPECT_FALSE(d.m_bResetPending);
            }
            // Closes the device and clears m_hDevice before the dialog ends, so the next row
            // starts with nothing open.
            if (row.deviceOpen) DevLib_CloseDevice();
            g_pDevFlow->m_hDevice = 0;
        }});
        // Requests waits until everything posted during the row has reached the worker, so the
        // count does not depend on when the worker thread ran.
        const std::vector<Posted> scans(row.scans, Posted{WM_WORKER_SCAN_DEVICES, 0, 0});
        EXPECT_EQ(worker_->Requests(), scans);
    }
}

// The arrival's scan turns Start (1003) off, a click while it is off posts nothing, and the device
// information that answers the scan turns it on again. The requests then hold exactly the scan
// followed by the download, which carries the dialog's address as wParam.
TEST_F(MainDlgTest, StartWaitsForTheAnswerOfAPostedScan) {
    StartMachine({Chip()});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    // Built outside Run so its buffer lives as long as the step that sends it.
    const Notification arrival = InterfaceNotice(KSCATEGORY_AUDIO, L"\\\\?\\usb#x");
    Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
                     d.m_strImagePath = L"fw.bin";
                     EXPECT_TRUE(headless::Read(d, 1003).enabled);
                     d.SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                                   reinterpret_cast<LPARAM>(arrival.bytes.data()));
                     EXPECT_FALSE(headless::Read(d, 1003).enabled);
                     // AutoRun's or the loop test's press is refused as well.
                     d.SendMessage(WM_COMMAND, MAKEWPARAM(1003, BN_CLICKED), 0);
                     // Plays the worker's answer to the scan; it is dispatched before the next
                     // step, which expects Start enabled again.
                     NotifyUI(WM_UI_DEVICE_INFO, 41906, 1);
                 },
                 [](CKestrup_Unifold_ZyvproxyDlg& d) {
                     EXPECT_TRUE(headless::Read(d, 1003).enabled);
                     EXPECT_TRUE(headless::Click(d, 1003));
                 }});
    EXPECT_EQ(worker_->Requests(),
              std::vector<Posted>({{WM_WORKER_SCAN_DEVICES, 0, 0},
                                   {WM_WORKER_DOWNLOAD, reinterpret_cast<WPARAM>(&dialog), 0}}));
}

TEST_F(MainDlgTest, ANewSelectionGoesToTheWorkerAndKeepsStartOff) {
    // A second chip with its own pid, so the list has two entries that differ in the PID part.
    nlohmann::json second = devlibtest::Chip(2, "KA3130000002");
    second["pid"] = "0002";
    StartMachine({Chip("0001", "KA3130000001"), second});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    std::wstring entry;
    Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
                     // Set to 2 so the check below shows the selection reset it to 0.
                     d.m_nLastResult = 2;
                     const ControlReading list = headless::Read(d, 1050);
                     ASSERT_EQ(list.items.size(), 2u);
                     entry = list.items[1];
                     EXPECT_EQ(entry, L"VID_7A4C&PID_0002&REV_0100");
                     // Selecting item 1 is handled by the dialog before the next step reads the
                     // outcome.
                     EXPECT_TRUE(headless::Select(d, 1050, 1));
                 },
                 [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                     EXPECT_EQ(d.m_strSelectedDevice.Str(), entry);
                     EXPECT_EQ(d.GetSelectedEntryText().Str(), entry);
                     // The index of the selected row of the list goes to the device flow as well.
                     EXPECT_EQ(g_pDevFlow->m_nSelectedDevice, 1);
                     EXPECT_EQ(d.m_nLastResult, 0);
                     EXPECT_TRUE(d.m_bBusy);
                     EXPECT_FALSE(headless::Read(d, 1003).enabled);
                     // No second selection until the worker has answered the first.
                     EXPECT_FALSE(headless::Read(d, 1050).enabled);
                 }});
    // A selection posts exactly one request to the worker, and no scan.
    EXPECT_EQ(worker_->Requests(),
              std::vector<Posted>({{WM_WORKER_SELECTION_CHANGED, 0, 0}}));
}

}  // namespace
}  // namespace maindlgtest
