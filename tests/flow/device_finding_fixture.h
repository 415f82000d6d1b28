// A machine of several devices with a flow object that lists and opens them, the settings, chip
// inis and program folder of each test, and a main dialog stand-in that records what the listing
// does to its device-list box and auto-run event and the reports posted to it.
#pragma once
#include <string>
#include <vector>

#include "app/AppGlobals.h"
#include "common/temp_folder.h"
#include "common/ui_recorder.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "platform/mfc/cwnd.h"
#include "platform/user/message.h"
#include "programmers/FlashInfo.h"
#include "sim/machine_folder.h"
#include "support/ICTypeIni.h"
#include "support/IniFile.h"
#include "support/Settings.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

namespace findtest {

// A chip of the maker with these ids on a root port.
inline nlohmann::json Device(const char* vid, const char* pid, const char* rev, unsigned port,
                             const char* chipId = "10B0") {
    nlohmann::json device = devlibtest::Chip(port, "KA31300000" + std::to_string(port), chipId);
    device["vid"] = vid;
    device["pid"] = pid;
    device["rev"] = rev;
    return device;
}

using Report = testutil::WindowMessage;  // a report posted to the dialog

class ListDialog : public CWnd, public CPortLocation, public CDeviceListHost {
public:
    void DeviceList_ResetContent() override {
        items.clear();
        ports.clear();
        hubs.clear();
        selection = -1;
    }
    void DeviceList_InsertString(int index, const CString& text,
                                 const DeviceLocation& device) override {
        items.insert(items.begin() + index, text.Str());
        ports.insert(ports.begin() + index, device.port);
        hubs.insert(hubs.begin() + index, device.hub);
    }
    bool DeviceList_GetDevice(int index, DeviceLocation* device) override {
        if (index < 0 || index >= DeviceList_GetCount()) return false;
        *device = DeviceLocation{ports[index], hubs[index]};
        return true;
    }
    // A person chooses this row, as the dialog takes it: the row's device is kept (-1: none).
    void Choose(int row) { chosen = DeviceList_GetDevice(row, &chosenDevice); }
    bool GetChosenDevice(DeviceLocation* device) override {
        if (chosen) *device = chosenDevice;
        return chosen;
    }
    int DeviceList_GetCount() override { return static_cast<int>(items.size()); }
    void DeviceList_SetCurSel(int index) override { selection = index; }
    CString DeviceList_GetText(int index) override {
        return index >= 0 && index < DeviceList_GetCount() ? CString(items[index].c_str())
                                                           : CString();
    }
    CString GetSelectedEntryText() override { return CString(selectedText.c_str()); }
    void SetSelectedEntryText(const CString& text) override { selectedText = text.Str(); }
    void SetAutoRunEvent(BOOL signalled) override { autoRun.push_back(signalled != 0); }

    std::vector<std::wstring> items;
    std::vector<DWORD> ports, hubs;  // the device of each row
    bool chosen = false;
    DeviceLocation chosenDevice;
    int selection = -1;
    std::wstring selectedText;
    std::vector<bool> autoRun;  // every set (true) and reset (false), in order
};

class DeviceFindingTest : public devlibtest::LibraryFixture {
protected:
    void SetUp() override {
        savedSettings_ = g_SettingsIni;
        savedIni_ = g_pICTypeIni;
        savedVidPid_ = g_pVidPidIni;
        savedParseArg_ = g_ParseArg;
        savedProgram_ = sim::ProgramPath();
        sim::SetProgramPath(program_.Path() + "/unifold");
        g_SettingsIni = new CIniFile;
        g_pVidPidIni = nullptr;
        g_ParseArg = new CParseArg;
        g_ExtDlg1 = g_ExtDlg2 = g_MainDlg = nullptr;
        g_CustomizeUI = 6;
        g_CmdLineMode = FALSE;
        g_IniType = 0;
        g_nMemType = MEM_SPI;
        g_pICTypeIni = new CICTypeIni;
        CICTypeIni::BuildIniList();
        CICTypeIni::LoadCurrentIni();
        CICTypeIni::ReadIcConfig();
        g_LastStatus = 0;
    }

    void TearDown() override {
        devlibtest::LibraryFixture::TearDown();
        g_ExtDlg1 = g_ExtDlg2 = g_MainDlg = nullptr;
        delete g_SettingsIni;
        delete g_pICTypeIni;
        delete g_pVidPidIni;
        delete g_ParseArg;
        g_SettingsIni = savedSettings_;
        g_pICTypeIni = savedIni_;
        g_pVidPidIni = savedVidPid_;
        g_ParseArg = savedParseArg_;
        g_IniType = 0;
        g_nMemType = MEM_SPI;
        g_LastStatus = 0;
        sim::SetProgramPath(savedProgram_);
    }

    // The settings section holds these lines ("AutoRun=1\r\n..." form).
    static void Settings(const std::wstring& lines) {
        g_SettingsIni->Clear();
        g_SettingsIni->ParseText(CString((L"[Tarnwell Config]\r\n" + lines).c_str()));
    }

    // The main dialog stand-in becomes the live dialog, with a window that collects the reports.
    void UseDialog() {
        ASSERT_TRUE(dialog_.GetSafeHwnd() || dialog_.CreateHandle());
        g_MainDlg = &dialog_;
    }

    // The reports posted to the dialog since the last call.
    std::vector<Report> TakeReports() {
        std::vector<Report> reports;
        MSG msg;
        while (dialog_.GetSafeHwnd() &&
               PeekMessageW(&msg, dialog_.GetSafeHwnd(), 0, 0, PM_REMOVE))
            reports.push_back({msg.message, msg.wParam, msg.lParam});
        return reports;
    }

    // The port of the device open now.
    DWORD OpenPort() {
        DWORD port = 0, hub = 0;
        DevLib_GetPortAndHub(DevLib_GetDevInst(), &port, &hub);
        return port;
    }

    testutil::TempFolder program_;
    ListDialog dialog_;
    CSPIFlashInfo_USB flow_;

private:
    CIniFile* savedSettings_ = nullptr;
    CICTypeIni* savedIni_ = nullptr;
    CICTypeIni* savedVidPid_ = nullptr;
    CParseArg* savedParseArg_ = nullptr;
    std::string savedProgram_;
};

}  // namespace findtest
