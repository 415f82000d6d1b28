// The system's globals for a run of the main dialog in a test, set while the object lives: the
// program at the test's own folder (which is also the current folder), empty settings, the
// chip-type ini set, the memory type and the memory-info object. Release the memory-info object
// (ReleaseMemInfo) before the machine stops; the rest is put back when the object goes away.
#pragma once
#include <memory>
#include <string>

#include "common/temp_folder.h"
#include "flow/DevFlow.h"
#include "sim/machine_folder.h"
#include "support/ICTypeIni.h"
#include "support/IniFile.h"
#include "support/Settings.h"
#include "worker/StatusReport.h"

namespace testutil {

class DialogGlobals {
public:
    explicit DialogGlobals(const TempFolder& program)
        : savedSettings_(g_SettingsIni), savedIni_(g_pICTypeIni),
          savedProgram_(sim::ProgramPath()) {
        sim::SetProgramPath(program.Path() + "/unifold");
        current_ = std::make_unique<ScopedCurrentFolder>(program.WinPath());
        g_SettingsIni = new CIniFile;
        g_pICTypeIni = new CICTypeIni;
        CICTypeIni::BuildIniList();
        CICTypeIni::LoadCurrentIni();
        CICTypeIni::ReadIcConfig();
        g_nMemType = MEM_SPI;
        g_nBusType = 0;
        g_LastStatus = 0;
        CreateMemInfo();
    }
    ~DialogGlobals() {
        delete g_SettingsIni;
        delete g_pICTypeIni;
        g_SettingsIni = savedSettings_;
        g_pICTypeIni = savedIni_;
        g_LastStatus = 0;
        current_.reset();
        sim::SetProgramPath(savedProgram_);
    }
    DialogGlobals(const DialogGlobals&) = delete;
    DialogGlobals& operator=(const DialogGlobals&) = delete;

private:
    CIniFile* savedSettings_;
    CICTypeIni* savedIni_;
    std::string savedProgram_;
    std::unique_ptr<ScopedCurrentFolder> current_;
};

}  // namespace testutil
