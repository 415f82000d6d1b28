// The configuration-block layer of the memory-info chain: finds the block in an image, takes the
// image's properties from it, writes the serial number, lays an image out for simulated OTP.
#pragma once
#include "platform/mfc/cstring.h"
#include "programmers/MpFlowEeprom.h"

class CEepromConfigInfo : public CMpFlow_Eeprom {
public:
    CString m_strConfigText;
    DWORD m_uConfigWord = 0;
};
