// What the device access API's files share: the guarded current device and the transport choice.
#pragma once
#include "device/DevLib.h"

class CExtUnit;

// Replaces the current device (deleting the old one) under the lock that DevLib_CancelResetWait
// takes, so that a cancel from another thread never reaches a freed object.
void DevLib_ReplaceCurrentDevice(CZyvCam* device, DWORD devInst);

// The transport of a "standard" wrapper: the extension unit with flags bit 0x20, else the
// device's own choice. Null without a current device or transport.
CVendorCmdCommon* DevLib_StandardTransport(DWORD flags);
// The extension unit for the extension-unit-only wrappers: with flags bit 0x20, or with "Lib
// Type" 0 and a capability record; else null.
CExtUnit* DevLib_ExtUnitOnly(DWORD flags, bool flagsGiven);
