// The readers of a loaded chip-type ini: the configuration area of "Vendor Info M1" and the
// register match by which chip-type detection recognises a connected chip.
#pragma once
#include <string>

#include "platform/kernel/types.h"
#include "support/IniFile.h"

// Empty bases the chip ini classes carry.
class CDataInfo {};
class CDumpStr {};

// "Camera_Register_" followed by the index as two upper-case hexadecimal digits.
std::string MakeRegisterSectionName(BYTE index);

class CUserIni : public CIniFile, public CDataInfo, public CDumpStr {
public:
    CUserIni();
    ~CUserIni() override;

    // Integer values of section "Vendor Info M1" (default 0); FALSE only for a null pointer.
    BOOL GetConfigSize(int* out);
    BOOL GetVendorInfoValue(std::string key, int* out);

    // Tries "Camera_Register_00" to "Camera_Register_0F" in order; at the first section whose
    // ICRegister1 and ICRegister2 low bytes equal the two bytes, keeps the bytes and the section's
    // "ChipInfo" as the matched chip code and returns TRUE. No match leaves all three unchanged.
    BOOL MatchChipRegister(BYTE register1, BYTE register2);

    // On g_pICTypeIni: the "ChipInfo" of "Camera_Register_00" (when that section exists) goes
    // into *chipInfo, then *chipInfo becomes the matched chip code. FALSE for a null pointer or
    // when no set exists.
    static BOOL ReadChipInfo(BYTE* chipInfo);

    BYTE m_ChipCode;   // "ChipInfo" of the matched register section: the chip code the flows test
    BYTE m_Register1;  // register bytes of the last successful match
    BYTE m_Register2;
};
