/*
 * Supplies the Win32-error and I2C byte conversions shared by the transports, and default bodies
 * for base-class slots: the EEPROM tag writes and the reserved slots, which send nothing.
 */
#include "vendorcmd/VendorCmdCommon.h"

HRESULT VendorCmd_ResultFromError(DWORD error) {
    if (error == 0) return E_FAIL;
    // Only the low 16 bits of the code survive: error 5 gives 0x80070005, and error 0x12345 gives
    // 0x80072345.
    return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

WORD VendorCmd_I2CValue(BYTE width, const BYTE bytes[2]) {
    if (width == 1) return bytes[0];
    // Every width other than 1 uses both bytes: {0x34, 0x12} gives 0x1234.
    return static_cast<WORD>(bytes[0] | bytes[1] << 8);
}

void VendorCmd_I2CBytes(BYTE width, DWORD value, BYTE bytes[2]) {
    // Width 1 gives 0x1FF → 0xFF, so bytes are {0xFF, 0x00}; width 2 gives 0x12345 → 0x2345, so
    // bytes are {0x45, 0x23}.
    const DWORD sent = width == 1 ? value % 256 : value & 0xFFFF;
    bytes[0] = static_cast<BYTE>(sent);
    bytes[1] = static_cast<BYTE>(sent >> 8);
}

// The tag is one byte 0xA5 at address 1, written through the object's own write slot.
HRESULT CVendorCmdCommon::I2C_EEP8_WriteTag() {
    const BYTE tag = 0xA5;
    return I2C_EEP8_Write(1, 1, &tag, nullptr, nullptr);
}

HRESULT CVendorCmdCommon::I2C_EEP16_WriteTag() {
    const BYTE tag = 0xA5;
    return I2C_EEP16_Write(1, 1, &tag, nullptr, nullptr);
}

// Each reserved slot ignores its arguments and returns E_NOTIMPL.
HRESULT CVendorCmdCommon::Reserved39(DWORD, DWORD, DWORD) { return E_NOTIMPL; }
HRESULT CVendorCmdCommon::Reserved40(DWORD, DWORD, DWORD) { return E_NOTIMPL; }
HRESULT CVendorCmdCommon::Reserved41(DWORD) { return E_NOTIMPL; }
HRESULT CVendorCmdCommon::Reserved42(DWORD) { return E_NOTIMPL; }
HRESULT CVendorCmdCommon::Reserved43(DWORD) { return E_NOTIMPL; }
HRESULT CVendorCmdCommon::Reserved44(DWORD) { return E_NOTIMPL; }
HRESULT CVendorCmdCommon::Reserved45(DWORD) { return E_NOTIMPL; }
HRESULT CVendorCmdCommon::Reserved46(DWORD) { return E_NOTIMPL; }
HRESULT CVendorCmdCommon::Reserved47(DWORD) { return E_NOTIMPL; }
HRESULT CVendorCmdCommon::Reserved48(DWORD) { return E_NOTIMPL; }
