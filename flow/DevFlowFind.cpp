// The device listing: the dialog's first list, the worker's rebuild that keeps the chosen device
// by its location, the choice that follows the box's selection (each row names its device by
// location), and the reopening of the chosen device. Each listed device is opened, looked at and
// closed again.
#include <algorithm>
#include <vector>

#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "platform/mfc/cwnd.h"
#include "support/Settings.h"
#include "support/TraceLog.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

namespace {

int Setting(const char* key) {
    return GetConfigInt(0, kSettingsSection, key);
}

// Where the chosen device's location is kept: the live dialog, else the command line's record.
const CPortLocation* KeptLocation() {
    CWnd* dialog = GetLiveDialog();
    return dialog ? dynamic_cast<CPortLocation*>(dialog) : g_ParseArg;
}

// The dialog's device-list box, its selected-entry text and its auto-run event; without a live
// dialog the rows are kept here and the rest does nothing.
class DeviceList {
public:
    DeviceList() : host_(dynamic_cast<CDeviceListHost*>(GetLiveDialog())) {}

    void Reset() {
        if (host_)
            host_->DeviceList_ResetContent();
        else
            rows_.clear();
    }
    // A row for the device at this location.
    void Insert(int index, const CString& text, const DeviceLocation& device) {
        if (host_) {
            host_->DeviceList_InsertString(index, text, device);
            return;
        }
        size_t at = std::min(static_cast<size_t>(std::max(index, 0)), rows_.size());
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), Row{text, device});
    }
    int Count() const {
        return host_ ? host_->DeviceList_GetCount() : static_cast<int>(rows_.size());
    }
    // The row of the device at this location; -1 when it has none.
    int RowOf(const DeviceLocation& device) const {
        for (int row = 0; row < Count(); ++row) {
            DeviceLocation listed;
            if (DeviceOf(row, &listed) && listed == device) return row;
        }
        return -1;
    }
    // Selects the entry and copies its text into the dialog's selected-entry text.
    void Select(int index) {
        if (!host_) return;
        host_->DeviceList_SetCurSel(index);
        host_->SetSelectedEntryText(host_->DeviceList_GetText(index));
    }
    // The device of the row a person chose; false when none was chosen.
    bool ChosenDevice(DeviceLocation* device) const {
        return host_ && host_->GetChosenDevice(device);
    }
    void SetAutoRun(BOOL signalled) {
        if (host_) host_->SetAutoRunEvent(signalled);
    }

private:
    bool DeviceOf(int row, DeviceLocation* device) const {
        if (host_) return host_->DeviceList_GetDevice(row, device);
        if (row < 0 || row >= static_cast<int>(rows_.size())) return false;
        *device = rows_[static_cast<size_t>(row)].device;
        return true;
    }

    struct Row {
        CString text;
        DeviceLocation device;
    };
    CDeviceListHost* host_;
    std::vector<Row> rows_;
};

}  // namespace

void CDevFlow::CloseListedDevice() {
    DevLib_CloseDevice();
    m_hDevice = 0;
}

void CDevFlow::ReadDeviceTexts(BOOL withManufacturer) {
    if (withManufacturer)
        DevLib_GetVidPidBcdManufacturer(m_hDevice, &m_wVid, &m_wPid, &m_wRev, &m_strManufacturer);
    else
        DevLib_GetVidPidBcd(m_hDevice, &m_wVid, &m_wPid, &m_wRev);
    m_strDeviceEntry.Format(L"VID_%04X&PID_%04X&REV_%04X", m_wVid, m_wPid, m_wRev);
    m_strDeviceShortId.Format(L"VID_%04X&PID_%04X", m_wVid, m_wPid);
}

void CDevFlow::TakeLocation() {
    // A location that cannot be read matches no kept one.
    m_uPortAddress = 255;
    m_uHub = 255;
    DevLib_GetPortAndHub(m_hDevice, &m_uPortAddress, &m_uHub);
}

DeviceLocation CDevFlow::OpenDeviceLocation() const {
    DeviceLocation where{255, 255};  // as TakeLocation: unreadable matches no kept location
    DevLib_GetPortAndHub(m_hDevice, &where.port, &where.hub);
    return where;
}

BOOL CDevFlow::ReadMaskedChipId() {
    BYTE bytes[2] = {0xFF, 0xFF};
    const BOOL read = ReadChipIdTries(bytes);
    m_ChipId[0] = bytes[0] & 0xF0;
    m_ChipId[1] = bytes[1] & 0xF0;
    return read;
}

BOOL CDevFlow::CheckDeviceBySettings() {
    const int listCheck = Setting("CheckVIDPID_INI");
    const int imageCheck = Setting("CheckVIDPID_BIN");
    if (listCheck == 0 && imageCheck == 0) {
        DEV_IdentifyDevice();
        return 1;
    }
    if (listCheck != 0)
        m_bVidPidCheck = listCheck == 2 ? DEV_CheckVidPidListFile(m_strDeviceEntry)
                                        : DEV_CheckVidPidList(m_strDeviceEntry);
    else
        m_bVidPidCheck = DEV_IsSameDeviceText();
    if (!m_bVidPidCheck) return 0;
    DEV_IdentifyDevice();
    return m_bVidPidCheck != 0;
}

namespace {

bool AtKeptLocation(const CPortLocation* kept, DWORD port, DWORD hub) {
    const DWORD keptPort = kept ? kept->m_dwPortAddress : 0;
    const DWORD keptHub = kept ? kept->m_dwHubDevInst : 0;
    return keptPort == port && keptHub == hub;
}

bool AnyCheckSetting() {
    return Setting("CheckVIDPID_INI") != 0 || Setting("CheckVIDPID_BIN") != 0;
}

}  // namespace

void CDevFlow::DEV_GetDefaultDeviceForUnifold() {
    CTraceScope scope{L"CDevFlow::DEV_GetDefaultDeviceForUnifold", FALSE, TRACE_FLOW};
    if (m_hDevice) return;
    const bool autoRun = Setting("AutoRun") != 0;
    DeviceList list;
    if (autoRun) list.SetAutoRun(FALSE);
    const int count = DevLib_GetDeviceCount();
    list.Reset();
    m_nSelectedDevice = -1;
    m_nSelectedEntry = -1;
    int opened = 0;
    int entries = -1;
    bool found = false;
    for (int i = 0; i < count; ++i) {
        if (!MP_OpenDevice(i)) continue;
        ReadDeviceTexts(FALSE);
        const bool listed = DEV_CheckVidPidList(m_strDeviceEntry) != 0;
        if (listed) list.Insert(++entries, m_strDeviceEntry, OpenDeviceLocation());
        if (!found && CheckDeviceBySettings()) {
            TakeLocation();
            NotifyUIPortLocation(m_uPortAddress, m_uHub);
            found = true;
            m_nSelectedDevice = opened;
            // A device kept out of the box has no entry to select.
            if (AnyCheckSetting()) m_nSelectedEntry = listed ? entries : -1;
        }
        ++opened;
        CloseListedDevice();
    }
    if (m_nSelectedDevice == -1) {
        NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
    } else {
        list.Select(m_nSelectedEntry);
        NotifyUI(WM_UI_DEVICE_INFO, 41906, 0);
    }
    if (autoRun) list.SetAutoRun(TRUE);
}

void CDevFlow::DEV_GetDeviceListForUnifold(LONG noAutoRun) {
    CTraceScope scope{L"CDevFlow::DEV_GetDeviceListForUnifold", FALSE, TRACE_FLOW};
    if (m_hDevice) return;
    const bool autoRun = Setting("AutoRun") != 0;
    DeviceList list;
    if (autoRun) list.SetAutoRun(FALSE);
    const int count = DevLib_GetDeviceCount();
    m_nSelectedDevice = -1;
    list.Reset();
    int opened = 0;
    int entries = -1;
    bool found = false;

    // First pass: the device chosen before, recognised by its location.
    const CPortLocation* kept = KeptLocation();
    for (int i = 0; i < count; ++i) {
        if (!MP_OpenDevice(i)) continue;
        TakeLocation();
        ReadDeviceTexts(FALSE);
        if (DEV_CheckVidPidList(m_strDeviceEntry)) {
            list.Insert(++entries, m_strDeviceEntry, DeviceLocation{m_uPortAddress, m_uHub});
            if (AtKeptLocation(kept, m_uPortAddress, m_uHub)) {
                found = true;
                m_nSelectedDevice = opened;
                m_nSelectedEntry = entries;
                DEV_IdentifyDevice();
            }
        }
        CloseListedDevice();
        if (autoRun) list.SetAutoRun(TRUE);
        ++opened;
    }

    // The chosen device has left while others are listed. Rows of twin chips read alike, so
    // none of them is put in its place: no row is selected and nothing is written until a person
    // chooses again. The kept location stays, so the device plugged back at its place is chosen
    // again by the next list; a single listed device is chosen as ever (one board after another
    // on one port).
    const bool choiceLeft = !found && !AtKeptLocation(kept, 0, 0) && list.Count() > 1;
    if (choiceLeft) m_nSelectedEntry = -1;

    // Second pass: choose a new device. The box shows its row, or none when it has no row.
    if (!found && !choiceLeft) {
        opened = 0;
        NotifyUIPortLocation(0, 0);
        const bool checks = AnyCheckSetting();
        for (int i = 0; i < count; ++i) {
            if (!MP_OpenDevice(i)) continue;
            ReadDeviceTexts(FALSE);
            TakeLocation();
            NotifyUIPortLocation(m_uPortAddress, m_uHub);
            BOOL chosen = TRUE;
            if (checks)
                chosen = CheckDeviceBySettings();
            else
                DEV_IdentifyDevice();
            CloseListedDevice();
            if (chosen) {
                m_nSelectedDevice = opened;
                m_nSelectedEntry = list.RowOf(DeviceLocation{m_uPortAddress, m_uHub});
                break;
            }
            ++opened;
        }
    }

    if (m_nSelectedDevice != -1 && list.Count() >= 1) {
        list.Select(m_nSelectedEntry);
        NotifyUI(WM_UI_DEVICE_INFO, 41906, noAutoRun);
    } else {
        NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
        // The rows are there but none is chosen: the status line says so rather than that no
        // device is attached.
        if (choiceLeft) NotifyUI(WM_UI_STATUS, 41511, 0);
    }
}

BOOL CDevFlow::DEV_GetDeviceListAfterReset() {
    CTraceScope scope{L"CDevFlow::DEV_GetDeviceListAfterReset", FALSE, TRACE_FLOW};
    if (m_hDevice) return 1;
    if (m_nSelectedDevice == -1) {
        NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
        return 0;
    }
    // The chosen row names its device by location, so a twin of another row (same text) is
    // told apart, and a device gone since the choice is not replaced by another one.
    DeviceList list;
    DeviceLocation chosen;
    const bool anyChosen = list.ChosenDevice(&chosen);
    const int count = DevLib_GetDeviceCount();
    int opened = 0;
    for (int i = 0; i < count && anyChosen; ++i) {
        if (!MP_OpenDevice(i)) continue;
        ReadDeviceTexts(FALSE);
        if (!(OpenDeviceLocation() == chosen)) {
            CloseListedDevice();
            ++opened;
            continue;
        }
        m_nSelectedDevice = opened;
        TakeLocation();
        NotifyUIPortLocation(m_uPortAddress, m_uHub);
        if (Setting("AutoRun") != 0) list.SetAutoRun(TRUE);
        DEV_IdentifyDevice();
        // The verdict is kept for the dialog; it does not undo the choice.
        const int listCheck = Setting("CheckVIDPID_INI");
        if (listCheck != 0)
            m_bVidPidCheck = listCheck == 2 ? DEV_CheckVidPidListFile(m_strDeviceEntry)
                                            : DEV_CheckVidPidList(m_strDeviceShortId);
        else if (Setting("CheckVIDPID_BIN") != 0)
            m_bVidPidCheck = DEV_IsSameDeviceText();
        CloseListedDevice();
        // The box shows the chosen device's row, also when the list was made anew meanwhile.
        list.Select(list.RowOf(chosen));
        NotifyUI(WM_UI_DEVICE_INFO, 41906, 0);
        return 1;
    }
    NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
    return 1;
}

BOOL CDevFlow::Dev_OpenDeviceForMultiCamera() {
    CTraceScope scope{L"CDevFlow::Dev_OpenDeviceForMultiCamera", FALSE, TRACE_FLOW};
    if (m_hDevice) return 1;
    if (m_nSelectedDevice == -1) {
        NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
        return 0;
    }
    const CPortLocation* kept = KeptLocation();
    const int count = DevLib_GetDeviceCount();
    // From the selected index on, then the indexes before it: a device unplugged before the
    // chosen one moves it down the listing. Only the device at the kept location opens.
    for (int k = 0; k < count; ++k) {
        const int i = (m_nSelectedDevice + k) % count;
        if (!MP_OpenDevice(i)) continue;
        TakeLocation();
        if (AtKeptLocation(kept, m_uPortAddress, m_uHub)) return 1;
        CloseListedDevice();
    }
    return 0;
}
