// The device access API: library start and end, the current device, the transport choice and the
// reset-and-reopen sequences.
#include "device/DevLib.h"

#include <mutex>

#include "device/CamDev.h"
#include "device/DevLibInternal.h"
#include "device/ProxyDrv.h"
#include "device/XuCmd.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "platform/ole/objbase.h"
#include "vendorcmd/CamDev.h"
#include "vendorcmd/ExtUnit.h"
#include "vendorcmd/VendorRequestV2.h"

// The one device every DevLib_ call works on. It is owned here and is replaced or deleted only
// through DevLib_ReplaceCurrentDevice; a reset keeps the same object and moves g_CurrentDevInst to
// the devnode it reopened at.
CZyvCam* g_CurrentDevice = nullptr;
DWORD g_CurrentDevInst = 0;
// Set by DevLib_Init. With 0, identity reads use the current device's descriptors and
// DevLib_CancelResetWait reaches the device; any other value sends identity reads through the USB
// hub walk and disables the cancel.
int g_LibType = 0;

namespace {

// Guards g_CurrentDevice against DevLib_CancelResetWait from the dialog's thread: every
// replacement of the current device and every cancel take it. The worker reads the pointer
// without it, since it is the only thread that changes it.
std::mutex g_CurrentDeviceLock;

// The wait in milliseconds handed to CamDev_ResetAndWait while the device drops off the bus and
// comes back.
const LONG kResetTimeoutMs = 15000;

}  // namespace

// Library start and end ----------------------------------------------------------------------

void UsbDev_InitGlobals() {
    g_IsVistaOrLater = OsIsVersionOrGreater(6, 0, 0);
    // A named mutex, so other processes that open the same name share the same object; it stays
    // null if creation fails, and UsbDev_UninitGlobals checks for that.
    g_hXuMutex = CreateMutexW(nullptr, FALSE, L"ICOperateSyncUac_2022");
    ProxyDrv_Startup();
}

void UsbDev_UninitGlobals() {
    if (g_hXuMutex) {
        CloseHandle(g_hXuMutex);
        // Cleared after closing so a second uninit does not close the handle again.
        g_hXuMutex = nullptr;
    }
    ProxyDrv_Shutdown();
}

int DevLib_Init(int debugLog, int libType) {
    CoInitialize(nullptr);
    g_LibType = libType;
    UsbDev_InitGlobals();
    return 1;
}

int DevLib_Uninit(int) {
    UsbDev_UninitGlobals();
    // COM is ended only after the driver shutdown, the reverse of DevLib_Init's order.
    CoUninitialize();
    return 1;
}

int DevLib_GetLibType() { return g_LibType; }

// Current device -----------------------------------------------------------------------------

void DevLib_ReplaceCurrentDevice(CZyvCam* device, DWORD devInst) {
    CZyvCam* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_CurrentDeviceLock);
        old = g_CurrentDevice;
        g_CurrentDevice = device;
        g_CurrentDevInst = devInst;
        // Deleted under the lock: a cancel that found the old object has finished with it.
        delete old;
    }
}

DWORD DevLib_OpenDevice(DWORD index) {
    // While a device is current, the index is ignored and nothing is enumerated.
    if (g_CurrentDevice) return g_CurrentDevInst;
    CamDevListEntry* list = nullptr;
    DWORD count = 0;
    DWORD devInst = 0;
    CZyvCam* device = nullptr;
    // An enumeration error or an index at or past the count leaves device null, so the replacement
    // below stores null with devnode 0 and the call returns 0.
    if (UsbDev_EnumerateDevices(&list, &count, 0) == 0 && index < count) {
        CCamDev* object = nullptr;
        if (CamDev_OpenDevNode(list[index].devInst, &object) == S_OK) {
            // Only the maker's chips, whose signature answered, stay current.
            CamDevCaps* caps = object->GetCaps(FALSE);
            // The dynamic_cast also yields null for an object that is not a CZyvCam; that object
            // is deleted too.
            device = caps && caps->signatureAnswered ? dynamic_cast<CZyvCam*>(object) : nullptr;
            if (device) {
                devInst = list[index].devInst;
            } else {
                delete object;
            }
        }
    }
    CamDevList_Free(list);
    DevLib_ReplaceCurrentDevice(device, devInst);
    return devInst;
}

int DevLib_CloseDevice() {
    // Only the device pointer is cleared; g_CurrentDevInst keeps the last devnode.
    DevLib_ReplaceCurrentDevice(nullptr, g_CurrentDevInst);
    return 1;
}

DWORD DevLib_GetDeviceCount() {
    CamDevListEntry* list = nullptr;
    DWORD count = 0;
    if (UsbDev_EnumerateDevices(&list, &count, 0) != 0) count = 0;
    CamDevList_Free(list);
    return count;
}

// Reads the device's own devnode rather than g_CurrentDevInst, so it returns 0 after
// DevLib_CloseDevice.
DWORD DevLib_GetDevInst() { return g_CurrentDevice ? g_CurrentDevice->GetDevInst() : 0; }

CVendorCmdCommon* DevLib_GetTransport() {
    if (!g_CurrentDevice) return nullptr;
    CamDevCaps* caps = g_CurrentDevice->GetCaps(FALSE);
    if (!caps) return nullptr;
    // Vendor requests are preferred. The extension unit is tried when they are not usable or their
    // getter returns null; with neither available, the result is null.
    if (caps->vendorRequestsUsable) {
        if (CVendorRequestV2* transport = g_CurrentDevice->GetVendorRequest(FALSE)) {
            return transport;
        }
    }
    if (caps->extUnitFound) {
        if (CExtUnit* transport = g_CurrentDevice->GetExtUnit()) return transport;
    }
    return nullptr;
}

CVendorCmdCommon* DevLib_StandardTransport(DWORD flags) {
    if (!g_CurrentDevice) return nullptr;
    // Flag 0x20 takes the extension unit without consulting the capability record.
    if (flags & DEVLIB_FLAG_EXTUNIT) return g_CurrentDevice->GetExtUnit();
    return DevLib_GetTransport();
}

CExtUnit* DevLib_ExtUnitOnly(DWORD flags, bool flagsGiven) {
    if (!g_CurrentDevice) return nullptr;
    if (flagsGiven && (flags & DEVLIB_FLAG_EXTUNIT)) return g_CurrentDevice->GetExtUnit();
    // Without the flag, the extension unit is given only with lib type 0 and an existing
    // capability record; extUnitFound is not consulted here.
    if (g_LibType != 0 || !g_CurrentDevice->GetCaps(FALSE)) return nullptr;
    return g_CurrentDevice->GetExtUnit();
}

// Resets ---------------------------------------------------------------------------------------

namespace {

int ResetAndReopen(DWORD* devInst, WORD mode, WORD argument, DWORD flags, DWORD settleMs) {
    CZyvCam* device = g_CurrentDevice;
    if (!device) return 0;
    CamDevContext* context = device->GetContext();
    CamDevResetValues values = {0, 0, 0, 0};
    // Mode 7 (firmware update) leaves classMode alone and passes all-zero words. Modes 9 and 10
    // force classMode 0 and, with DEVLIB_FLAG_CAPS and a capability record, pass extUnitId,
    // fallbackAnswered and vendorRequestsUsable with 1 as the fourth word.
    if (mode != 7) {
        context->classMode = 0;
        if (flags & DEVLIB_FLAG_CAPS) {
            if (const CamDevCaps* caps = device->GetCaps(FALSE)) {
                values = {caps->extUnitId, caps->fallbackAnswered, caps->vendorRequestsUsable, 1};
            }
        }
    }
    // Blocks for up to kResetTimeoutMs. The device's wake event is how DevLib_CancelResetWait ends
    // the wait early from another thread.
    const DWORD result = CamDev_ResetAndWait(context, argument, mode, values,
                                             (flags & DEVLIB_FLAG_EXTUNIT) != 0, kResetTimeoutMs,
                                             device->GetWakeEvent(), settleMs);
    if (result == 0) {
        device->RecreateTransports();
        // When no transport answers after a successful reset, the call returns 0 while the device
        // stays current and g_CurrentDevInst keeps its old value.
        if (!DevLib_GetTransport()) return 0;
        {
            // The current devnode follows the device to its new devnode.
            std::lock_guard<std::mutex> lock(g_CurrentDeviceLock);
            g_CurrentDevInst = context->devInst;
        }
        if (devInst) *devInst = context->devInst;
        return 1;
    }
    // On a failed reset the current device is dropped and device 0 is opened anew. *devInst
    // receives its devnode, or 0, but the result is still 0.
    DevLib_ReplaceCurrentDevice(nullptr, 0);
    const DWORD reopened = DevLib_OpenDevice(0);
    if (devInst) *devInst = reopened;
    return 0;
}

}  // namespace

int DevLib_ResetToUpdateFWAndReopen(DWORD* devInst, DWORD argument, DWORD flags, DWORD extra) {
    // The argument is cut to 16 bits, and extra becomes the settle time in milliseconds.
    return ResetAndReopen(devInst, 7, static_cast<WORD>(argument), flags, extra);
}

int DevLib_ResetToRomAndReopen(DWORD* devInst, DWORD flags, DWORD extra) {
    return ResetAndReopen(devInst, 9, 0, flags, extra);
}

int DevLib_ResetToMode10AndReopen(DWORD* devInst, DWORD flags, DWORD extra) {
    return ResetAndReopen(devInst, 10, 0, flags, extra);
}

int DevLib_SendResetToRom(DWORD, DWORD) {
    if (!g_CurrentDevice) return 0;
    CVendorCmdCommon* transport = DevLib_GetTransport();
    // The transport's 0 means success. No wait or reopen follows here, unlike the ResetAndReopen
    // family.
    return transport && transport->ResetToRom() == 0 ? 1 : 0;
}

void DevLib_CancelResetWait() {
    std::lock_guard<std::mutex> lock(g_CurrentDeviceLock);
    // Holding the lock keeps DevLib_ReplaceCurrentDevice from deleting the device during the
    // cancel.
    if (g_LibType == 0 && g_CurrentDevice) g_CurrentDevice->CancelResetWait();
}
