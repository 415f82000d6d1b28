// Single device-access forwards and the resets of the device-library layer.
#include "device/DevLib.h"
#include "flow/MpFlow.h"
#include "support/Settings.h"

namespace {

// "Wait Time" of the settings in milliseconds: how long a reset waits for the device to return.
DWORD ResetWaitTime() {
    if (!g_SettingsIni) return 5000;
    return static_cast<DWORD>(g_SettingsIni->GetValueInt(5000, kSettingsSection, "Wait Time"));
}

}  // namespace

BOOL CZyvLibExternalUse::ReadMem(DWORD address, DWORD length, BYTE* buffer) {
    if (!m_hDevice) return 0;
    return DevLib_ReadMem(m_hDevice, address, length, buffer, m_uDevIndex);
}

BOOL CZyvLibExternalUse::WriteMem(DWORD address, DWORD /*length*/, const BYTE* buffer) {
    if (!m_hDevice) return 0;
    return DevLib_WriteMem(m_hDevice, address, 1, buffer, m_uDevIndex);
}

BOOL CZyvLibExternalUse::ChangeDataControlSize(DWORD* size) {
    if (!m_hDevice) return 0;
    return DevLib_ChangeDataControlSize(m_hDevice, size);
}

BOOL CZyvLibExternalUse::OTPRead(DWORD address, DWORD length, BYTE* buffer) {
    if (!m_hDevice) return 0;
    return DevLib_OTPRead(m_hDevice, address, length, buffer);
}

BOOL CZyvFun::ResetMode7AndWait(DWORD argument) {
    if (!m_hDevice) return 0;
    return DevLib_ResetToUpdateFWAndReopen(&m_hDevice, argument, m_uDevIndex, ResetWaitTime());
}

BOOL CZyvFun::ResetMode9AndWait() {
    if (!m_hDevice) return 0;
    return DevLib_ResetToRomAndReopen(&m_hDevice, m_uDevIndex, ResetWaitTime());
}

BOOL CZyvFun::ResetMode10AndWait() {
    if (!m_hDevice) return 0;
    return DevLib_ResetToMode10AndReopen(&m_hDevice, m_uDevIndex, ResetWaitTime());
}
