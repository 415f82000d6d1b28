// The chip-type ini set: the available chip inis (six built-in texts, or with "Ini Type" 1 the
// *.INI files beside the program), the one loaded into the set, and the name tables that turn the
// words of the inis into codes. The class-level operations act on g_pICTypeIni.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"
#include "support/UserIni.h"

class CICTypeIni;

extern CICTypeIni* g_pICTypeIni;  // the current set; re-made by chip-type detection
extern CICTypeIni* g_pVidPidIni;  // holds the built-in VID/PID list text
extern int g_nBusType;            // bus type of the current chip ini: 0 USB, 1 PCIE, 2 MIPI
extern int g_IniType;             // the setting "Ini Type": 1 reads *.INI files, else built-in

struct ChipIniRow {
    std::string chipName;
    int resourceId;  // of type "ICINI"
};

class CICTypeIni : public CUserIni {
public:
    CICTypeIni();
    ~CICTypeIni() override;

    // Class-level: each acts on g_pICTypeIni and does nothing (or fails) when it is null.
    static void BuildIniList();
    static void LoadCurrentIni();
    static void SelectIniByIndex(int n);
    static BOOL MatchIniByRegister(BYTE register1, BYTE register2, int n);
    static void ReadIcConfig();
    static void ReadIcName();
    static BOOL GetDefBinId(int* out);
    static BOOL GetBinIdByName(std::string name, int* out);
    // TRUE when the current set exists and lists at least one chip ini.
    static BOOL HasIniList();

    CString GetIniName(int index) const;  // empty when out of range
    int GetIniCount() const { return static_cast<int>(m_IniNames.size()); }
    BOOL IsCurrentIniInList() const;
    void AddIniName(CString name);
    void LoadIniFile();
    BOOL LoadIniResource(WORD id);

    CString m_CurIniName;                        // initially "VKM3130.INI"
    std::vector<CString> m_IniNames;             // upper case, in discovery order
    CString m_ChipName;                          // "Ic Name" of the loaded chip ini
    std::map<std::string, int> m_MemTypeNames;   // memory-type words to MemoryType codes
    std::map<std::string, int> m_BusTypeNames;   // "Bus Type" words to g_nBusType codes
    std::map<std::string, int> m_FirmwareNames;  // firmware names to "BINARY" resource ids
    std::vector<ChipIniRow> m_ChipTable;         // built-in chip inis in detection order
    CString m_RawText;                           // whole text of the last resource loaded

private:
    void ClearLoaded();
    static void LoadChipTableRow(int n);
};
