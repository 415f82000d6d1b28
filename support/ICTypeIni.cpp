/*
 * Keeps the chip-type ini set current. The static operations act on g_pICTypeIni: they build the
 * list of chip ini names, load one entry from a built-in "ICINI" resource (chosen by its
 * m_ChipTable row) or from a file beside the program (chosen by name), and then read "Tarnwell
 * Config" values from what was loaded. Each operation reads g_IniType again, so an index taken
 * from the list names the same entry only while that setting is unchanged. Every load first
 * empties the parsed content and m_ChipName. The word-to-code tables are filled once, in the
 * constructor.
 */
#include "support/ICTypeIni.h"

#include <iterator>

#include "platform/kernel/resource.h"
#include "platform/kernel/strconv.h"
#include "platform/mfc/cfilefind.h"
#include "support/FileUtil.h"
#include "support/FirmwareNames.h"

// Both start null. Every static operation checks g_pICTypeIni before use, except LoadChipTableRow,
// which relies on its callers having checked.
CICTypeIni* g_pICTypeIni = nullptr;
CICTypeIni* g_pVidPidIni = nullptr;
// ReadIcConfig changes this only for a known "Bus Type" word, so a missing or unknown word keeps
// the previous chip ini's value.
int g_nBusType = 0;
int g_IniType = 0;

namespace {

// The same text as kSettingsSection, but here it is looked up in the loaded chip ini, not in the
// settings.
const char kIcSection[] = "Tarnwell Config";
// Equals ListNameOf of the "VKM3130" row, so in built-in mode the first LoadCurrentIni loads
// resource 2031.
const wchar_t kInitialIniName[] = L"VKM3130.INI";
// The VKM3110 row's id, the lowest in the table, not the id of the first row in detection order.
const WORD kFirstChipIniId = 2030;

// Detection tries the built-in chip inis in this order.
const ChipIniRow kChipIniTable[] = {
    {"VKM3140", 2032}, {"VKM3160", 2035}, {"VKM3150", 2033},
    {"VKM3110", 2030}, {"VKM3120", 2034}, {"VKM3130", 2031},
};

bool FileMode() {
    return g_IniType == 1;
}

// A chip table name as the list holds it: "VKM3130" gives "VKM3130.INI".
CString ListNameOf(const ChipIniRow& row) {
    // Upper-cased because LoadCurrentIni compares with ==, and AddIniName stores names in upper
    // case.
    CString name = AnsiToCString(row.chipName) + L".ini";
    name.MakeUpper();
    return name;
}

}  // namespace

// m_FirmwareNames is filled with operator[], so a name given twice keeps its later id.
CICTypeIni::CICTypeIni() : m_CurIniName(kInitialIniName) {
    m_MemTypeNames = {{"FLASH", 0}, {"EEPROM8", 2}, {"EEPROM16", 3}, {"MTP", 4}, {"OTP", 6}};
    m_BusTypeNames = {{"USB", 0}, {"PCIE", 1}, {"MIPI", 2}};
    for (const FirmwareNameRow& row : kFirmwareNames) m_FirmwareNames[row.name] = row.resourceId;
    m_ChipTable.assign(std::begin(kChipIniTable), std::end(kChipIniTable));
}

CICTypeIni::~CICTypeIni() = default;

// m_CurIniName and m_RawText are kept; only the parsed content and the chip name go.
void CICTypeIni::ClearLoaded() {
    Clear();
    m_ChipName.Empty();
}

// Built-in mode lists the table rows in detection order, so "VKM3140.INI" comes first. File mode
// lists the *.INI files in the program's folder in the order the search returns them, skipping
// folders.
void CICTypeIni::BuildIniList() {
    CICTypeIni* set = g_pICTypeIni;
    if (!set) return;
    set->m_IniNames.clear();
    if (!FileMode()) {
        for (const ChipIniRow& row : set->m_ChipTable)
            set->AddIniName(AnsiToCString(row.chipName) + L".ini");
        return;
    }
    CString folder;
    GetExeFolder(folder);
    CFileFind finder;
    BOOL more = finder.FindFile(folder + L"*.INI");
    while (more) {
        // The first FindNextFile makes the first match current. When it returns FALSE, the last
        // match is still current and is still handled in this pass.
        more = finder.FindNextFile();
        if (finder.IsDots() || finder.IsDirectory()) continue;
        set->AddIniName(finder.GetFileName());
    }
    finder.Close();
}

// In file mode an empty list empties the name and loads nothing. A single entry is always taken.
// Otherwise the current name is kept only when it is listed, else the first entry is used.
void CICTypeIni::LoadCurrentIni() {
    CICTypeIni* set = g_pICTypeIni;
    if (!set) return;
    set->ClearLoaded();
    if (FileMode()) {
        if (set->m_IniNames.empty()) {
            set->m_CurIniName.Empty();
            return;
        }
        if (set->m_IniNames.size() == 1) {
            set->m_CurIniName = set->m_IniNames[0];
        } else {
            if (set->m_CurIniName.IsEmpty()) set->m_CurIniName = set->m_IniNames[0];
            if (!set->IsCurrentIniInList()) set->m_CurIniName = set->m_IniNames[0];
        }
        set->LoadIniFile();
        return;
    }
    // The current name chooses the row; a name that no row gives loads the first chip ini id.
    WORD id = kFirstChipIniId;
    for (const ChipIniRow& row : set->m_ChipTable) {
        if (ListNameOf(row) == set->m_CurIniName) {
            id = static_cast<WORD>(row.resourceId);
            break;
        }
    }
    set->LoadIniResource(id);
}

// An out-of-range n loads nothing, which leaves the set as the caller cleared it.
void CICTypeIni::LoadChipTableRow(int n) {
    CICTypeIni* set = g_pICTypeIni;
    if (n < 0 || n >= static_cast<int>(set->m_ChipTable.size())) return;
    set->LoadIniResource(static_cast<WORD>(set->m_ChipTable[n].resourceId));
}

// In file mode an out-of-range n gives an empty name, so LoadIniFile reads nothing and
// m_CurIniName stays empty.
void CICTypeIni::SelectIniByIndex(int n) {
    CICTypeIni* set = g_pICTypeIni;
    if (!set) return;
    set->ClearLoaded();
    if (!FileMode()) {
        LoadChipTableRow(n);
        return;
    }
    if (set->m_IniNames.empty()) {
        set->m_CurIniName.Empty();
        return;
    }
    set->m_CurIniName = set->GetIniName(n);
    set->LoadIniFile();
}

// Entry n stays loaded whatever MatchChipRegister returns, so a caller that tries several n ends
// with the last one tried.
BOOL CICTypeIni::MatchIniByRegister(BYTE register1, BYTE register2, int n) {
    CICTypeIni* set = g_pICTypeIni;
    if (!set) return FALSE;
    set->ClearLoaded();
    if (FileMode()) {
        set->m_CurIniName = set->GetIniName(n);
        set->LoadIniFile();
    } else {
        LoadChipTableRow(n);
    }
    return set->MatchChipRegister(register1, register2);
}

// A missing section gives -1, and GetValueAt then returns the "" default.
void CICTypeIni::ReadIcConfig() {
    CICTypeIni* set = g_pICTypeIni;
    if (!set) return;
    const int section = set->FindSection(kIcSection);
    const auto bus = set->m_BusTypeNames.find(set->GetValueAt(section, "Bus Type", ""));
    if (bus != set->m_BusTypeNames.end()) g_nBusType = bus->second;
    ReadIcName();
}

void CICTypeIni::ReadIcName() {
    CICTypeIni* set = g_pICTypeIni;
    if (!set) return;
    const int section = set->FindSection(kIcSection);
    set->m_ChipName = AnsiToCString(set->GetValueAt(section, "Ic Name", ""));
}

// Takes the "Def Bin" value, for example "FFU_3130", and looks it up. A missing key gives "",
// which is not found, so the result is FALSE and *out is untouched.
BOOL CICTypeIni::GetDefBinId(int* out) {
    CICTypeIni* set = g_pICTypeIni;
    if (!set) return FALSE;
    return GetBinIdByName(set->GetValueAt(set->FindSection(kIcSection), "Def Bin", ""), out);
}

BOOL CICTypeIni::GetBinIdByName(std::string name, int* out) {
    CICTypeIni* set = g_pICTypeIni;
    if (!set || !out) return FALSE;
    // An exact, case-sensitive std::map lookup: "ffu_3130" does not match "FFU_3130".
    const auto found = set->m_FirmwareNames.find(name);
    if (found == set->m_FirmwareNames.end()) return FALSE;
    *out = found->second;
    return TRUE;
}

BOOL CICTypeIni::HasIniList() {
    return g_pICTypeIni && !g_pICTypeIni->m_IniNames.empty();
}

CString CICTypeIni::GetIniName(int index) const {
    if (index < 0 || index >= GetIniCount()) return CString();
    return m_IniNames[index];
}

BOOL CICTypeIni::IsCurrentIniInList() const {
    for (const CString& name : m_IniNames)
        if (name == m_CurIniName) return TRUE;
    return FALSE;
}

// There is no duplicate check. Each BuildIniList clears the list before adding.
void CICTypeIni::AddIniName(CString name) {
    if (name == L"config.ini") return;  // the settings file, only in exactly this case
    name.MakeUpper();
    m_IniNames.push_back(name);
}

void CICTypeIni::LoadIniFile() {
    // An empty name would name the program's folder itself, which reads as nothing.
    if (m_CurIniName.IsEmpty()) return;
    // The folder ends in a backslash, so the name is simply appended. The result of ReadFile is
    // not used.
    CString folder;
    GetExeFolder(folder);
    SetPath(folder + m_CurIniName);
    ReadFile();
}

// Reads from the program's own module. It returns FALSE when the resource is missing, empty or
// cannot be locked, and TRUE once the text is parsed, whether or not the parse succeeded.
BOOL CICTypeIni::LoadIniResource(WORD id) {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"ICINI");
    if (!resource) return FALSE;
    const DWORD size = SizeofResource(nullptr, resource);
    if (size == 0) return FALSE;
    HGLOBAL handle = LoadResource(nullptr, resource);
    const char* bytes = handle ? static_cast<const char*>(LockResource(handle)) : nullptr;
    if (!bytes) return FALSE;
    // Two passes: the first asks how many wide characters the resource's whole byte size needs,
    // and the second converts into a buffer of that size.
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), nullptr, 0);
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), &text[0], length);
    m_RawText = CString(text);
    ParseText(m_RawText);
    return TRUE;
}
