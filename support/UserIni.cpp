/*
 * Reads values from a loaded chip-type ini through the CIniFile lookups FindSection and
 * GetValueIntAt: integers of the vendor-info section, a scan of the sixteen register sections that
 * records the first matching register pair, and a static read that works on the shared
 * g_pICTypeIni set rather than on this object.
 */
#include "support/UserIni.h"

#include <cstdio>

#include "support/ICTypeIni.h"

namespace {

const char kVendorInfoSection[] = "Vendor Info M1";
const int kRegisterSections = 16;

}  // namespace

std::string MakeRegisterSectionName(BYTE index) {
    char name[32];
    // With "%02X", index 10 gives "Camera_Register_0A".
    std::snprintf(name, sizeof name, "Camera_%s_%02X", "Register", index);
    return name;
}

CUserIni::CUserIni() : CIniFile(CString()), m_ChipCode(0), m_Register1(0xFF), m_Register2(0xFF) {}

CUserIni::~CUserIni() = default;

BOOL CUserIni::GetConfigSize(int* out) {
    return GetVendorInfoValue("ConfigSize", out);
}

BOOL CUserIni::GetVendorInfoValue(std::string key, int* out) {
    if (!out) return FALSE;
    *out = GetValueIntAt(FindSection(kVendorInfoSection), 0, key);
    return TRUE;
}

BOOL CUserIni::MatchChipRegister(BYTE register1, BYTE register2) {
    for (int i = 0; i < kRegisterSections; ++i) {
        const int section = FindSection(MakeRegisterSectionName(static_cast<BYTE>(i)));
        if (section == -1) continue;
        // The cast keeps only the low byte, so an ini value of 0x110 compares as 0x10.
        const BYTE value1 = static_cast<BYTE>(GetValueIntAt(section, 0, "ICRegister1"));
        const BYTE value2 = static_cast<BYTE>(GetValueIntAt(section, 0, "ICRegister2"));
        if (value1 != register1 || value2 != register2) continue;
        m_Register1 = register1;
        m_Register2 = register2;
        m_ChipCode = static_cast<BYTE>(GetValueIntAt(section, 0, "ChipInfo"));
        return TRUE;
    }
    return FALSE;
}

BOOL CUserIni::ReadChipInfo(BYTE* chipInfo) {
    CICTypeIni* set = g_pICTypeIni;
    if (!chipInfo || !set) return FALSE;
    const int section = set->FindSection(MakeRegisterSectionName(0));
    // When the section is missing, *chipInfo keeps the caller's value, and that value still
    // becomes m_ChipCode.
    if (section != -1) *chipInfo = static_cast<BYTE>(set->GetValueIntAt(section, 0, "ChipInfo"));
    set->m_ChipCode = *chipInfo;
    return TRUE;
}
