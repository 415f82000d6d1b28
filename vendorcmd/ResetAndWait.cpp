// Reset and wait: sends the chip a reset into another mode, lets go of the device, and follows it
// through re-enumeration until a device at the same USB location answers again; the caller's
// context is then replaced in place by the reopened one.
//
// Every wait runs against one deadline on the machine's clock. The settle wait and the extra wait
// of slow chips are not counted: they move the deadline by their length. Every pass over the list
// ends in a pause, so a device list that keeps changing (or stays empty, or keeps a foreign device
// listed) cannot keep the caller for ever.
#include <algorithm>
#include <cstring>
#include <cwctype>

#include "device/DevLib.h"
#include "device/ProxyDrv.h"
#include "device/VendorReq.h"
#include "device/XuCmd.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "vendorcmd/CamDev.h"

namespace {

const DWORD kChipIdAddress = 0xFE21;
const int kChipIdTries = 8;
const DWORD kPreResetAddress = 0xFF92;
const DWORD kBusyRetryMs = 300;
const DWORD kNotListedMs = 200;
const DWORD kListShortMs = 500;
const DWORD kAnswerRetryMs = 300;
const DWORD kExtraWaitMs = 2000;
const DWORD kPdoNameChars = 200;

// The total time a reset may take, on the machine's clock; no limit for 0 or less.
class Deadline {
public:
    explicit Deadline(LONG timeoutMs)
        : limited_(timeoutMs > 0), end_(GetTickCount64() + (timeoutMs > 0 ? timeoutMs : 0)) {}

    bool Passed() const { return limited_ && GetTickCount64() >= end_; }
    // The part of ms that is left before the deadline.
    DWORD Within(DWORD ms) const {
        if (!limited_) return ms;
        const ULONGLONG now = GetTickCount64();
        if (now >= end_) return 0;
        return static_cast<DWORD>(std::min<ULONGLONG>(ms, end_ - now));
    }
    void Sleep(DWORD ms) const { ::Sleep(Within(ms)); }
    // The time since start (an earlier tick count) does not count against the deadline.
    void Uncount(ULONGLONG start) { end_ += GetTickCount64() - start; }

private:
    bool limited_;
    ULONGLONG end_;
};

bool ContainsNoCase(const WCHAR* text, const WCHAR* part) {
    const size_t n = std::wcslen(text), m = std::wcslen(part);
    if (m > n) return false;
    for (size_t i = 0; i + m <= n; ++i) {
        size_t j = 0;
        while (j < m && std::towlower(text[i + j]) == std::towlower(part[j])) ++j;
        if (j == m) return true;
    }
    return false;
}

// The same USB place. From Windows 6.0 on, either location path contains the other (an empty
// one matches nothing). Before 6.0 there are no location paths: the bus address read at open
// and, where both contexts know it, the hub above the device must be the same.
bool SamePlace(const CamDevContext& a, const CamDevContext& b) {
    if (a.locationPath[0] != L'\0' || b.locationPath[0] != L'\0') {
        if (a.locationPath[0] == L'\0' || b.locationPath[0] == L'\0') return false;
        return ContainsNoCase(b.locationPath, a.locationPath) ||
               ContainsNoCase(a.locationPath, b.locationPath);
    }
    if (g_IsVistaOrLater || a.deviceAddress == 0 || a.deviceAddress != b.deviceAddress) {
        return false;
    }
    const DWORD hubA = a.depth > 1 ? a.ancestors[0] : 0;
    const DWORD hubB = b.depth > 1 ? b.ancestors[0] : 0;
    return hubA == 0 || hubB == 0 || hubA == hubB;
}

DWORD LastErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    return error != 0 ? error : fallback;
}

struct Road {
    DWORD unitId;
    DWORD fallback;
    DWORD vendorRequest;
};

// The transport words of the reset: given, or probed from the device.
bool ChooseRoad(CamDevContext* context, const CamDevResetValues& values, BOOL preferExtUnit,
                Road& road) {
    if (values.given) {
        road = {values.unitId, values.fallbackFlag, values.vendorRequestFlag};
    } else {
        int unitId = -1;
        DWORD fallback = 0, signature = 0;
        if (!UsbDev_ProbeTransports(context, &unitId, &fallback, &signature)) return false;
        road = {static_cast<DWORD>(unitId), fallback, signature};
    }
    if (preferExtUnit && static_cast<int>(road.unitId) >= 1) {
        road.fallback = 0;
        road.vendorRequest = 0;
    }
    return true;
}

// The reset argument as the chosen road wants it: the extension unit swaps 0 and 1.
DWORD ResetValueFor(WORD resetArg, const Road& road) {
    if (resetArg == 2 || road.fallback || road.vendorRequest) return resetArg;
    if (resetArg == 0) return 1;
    if (resetArg == 1) return 0;
    return resetArg;
}

bool ReadChipId(CamDevContext* context, const Road& road, BYTE id[2]) {
    const DWORD low = context->deviceHandleLow, high = context->deviceHandleHigh;
    if (road.vendorRequest) return VendorReq_ReadMem(low, high, kChipIdAddress, 2, id) == 0;
    return XuCmd_ReadC2(low, high, road.unitId, context->interfaceNumber, kChipIdAddress, 2, id) !=
           0;
}

// Reads the chip id and asks the chip to prepare for the reset; true for chips that need longer
// to come back. The id is tried as often as the flows try it; a chip whose id never answers is
// given the longer wait too, as it may be one of them.
bool PreReset(CamDevContext* context, const Road& road) {
    const DWORD low = context->deviceHandleLow, high = context->deviceHandleHigh;
    BYTE id[2] = {0xFF, 0xFF};
    bool read = false;
    for (int i = 0; i < kChipIdTries && !read; ++i) read = ReadChipId(context, road, id);
    const BYTE one = 0x01;
    if (road.vendorRequest) {
        VendorReq_WriteMem(low, high, kPreResetAddress, 1, &one);
    } else {
        XuCmd_Write82(low, high, road.unitId, context->interfaceNumber, kPreResetAddress, 1, &one);
    }
    if (!read) return true;
    const DWORD chipId = static_cast<DWORD>((id[1] & 0xF0) << 8) | id[0];
    return chipId == 0xB013 || chipId == 0xB014;
}

DWORD SendReset(CamDevContext* context, const Road& road, DWORD resetValue, DWORD mode) {
    const DWORD low = context->deviceHandleLow, high = context->deviceHandleHigh;
    if (road.vendorRequest) return VendorReq_ResetToMode(low, high, resetValue, mode);
    if (road.fallback) return VendorReq_Request01(low, high, resetValue, mode);
    if (XuCmd_ResetToMode(low, high, road.unitId, context->interfaceNumber, resetValue, mode)) {
        return 0;
    }
    return LastErrorOr(ERROR_GEN_FAILURE);
}

void LetGo(CamDevContext* context) {
    if (context->interfaceFile && context->interfaceFile != INVALID_HANDLE_VALUE) {
        CloseHandle(context->interfaceFile);
    }
    if (context->deviceHandleLow || context->deviceHandleHigh) {
        ProxyDrv_CloseDevice(context->deviceHandleLow, context->deviceHandleHigh);
    }
    context->interfaceFile = nullptr;
    context->deviceHandleLow = 0;
    context->deviceHandleHigh = 0;
}

bool Accepts(const CamDevContext& context, const CamDevContext& candidate, DWORD resetValue) {
    if (!SamePlace(context, candidate)) return false;
    if (resetValue == 2 || resetValue == 5) return true;
    WCHAR name[kPdoNameChars] = {};
    DWORD size = sizeof name;
    if (DevLib_GetPdoName(candidate.devInst, name, &size) != 0) return false;
    return candidate.deviceHandleLow != 0 || candidate.deviceHandleHigh != 0;
}

// Opens entry of a listing into candidate as an open by index does.
DWORD OpenListed(const CamDevListEntry& entry, CamDevContext& candidate) {
    std::memset(&candidate, 0, sizeof candidate);
    const DWORD result = UsbDev_OpenContext(&candidate, entry.devInst);
    if (result == 0) {
        std::memcpy(candidate.friendlyName, entry.friendlyName, sizeof candidate.friendlyName);
    }
    return result;
}

// The search's last pass, once the time limit has passed: one listing taken now, walked whole.
// Devices that leave or come back meanwhile cannot shift the entries under the walk, so a chip
// listed when the pass begins is reached, however the rest of the bus changes.
DWORD LastPass(const CamDevContext& context, DWORD resetValue, CamDevContext& candidate) {
    CamDevListEntry* list = nullptr;
    DWORD count = 0;
    if (UsbDev_EnumerateDevices(&list, &count, 0) != 0) return ERROR_TIMEOUT;
    DWORD result = ERROR_TIMEOUT;
    for (DWORD i = 0; i < count && result != 0; ++i) {
        if (OpenListed(list[i], candidate) != 0) continue;
        if (Accepts(context, candidate, resetValue)) {
            result = 0;
        } else {
            CamDevContext_Close(&candidate);
        }
    }
    CamDevList_Free(list);
    return result;
}

// Searches the device list until the device is back at its place: 0 with candidate open, or
// 1460 (the context is then closed). Opening the listed devices one by one takes longer the more
// devices there are, and that time counts. Once the time limit has passed, one last whole pass
// over the list as it stands then ends the search: a chip back in time is found however long the
// host took to look, and one that never returns fails after the limit and one pass more.
DWORD Refind(CamDevContext* context, DWORD resetValue, const Deadline& deadline,
             CamDevContext& candidate) {
    DWORD index = 0;
    while (!deadline.Passed()) {
        std::memset(&candidate, 0, sizeof candidate);
        const DWORD result = UsbDev_OpenByIndex(&candidate, index++, 0);
        if (result == 0) {
            if (Accepts(*context, candidate, resetValue)) return 0;
            CamDevContext_Close(&candidate);
            continue;
        }
        if (result != ERROR_NO_MORE_ITEMS && result != ERROR_FILE_NOT_FOUND) continue;
        // The end of the list (or a list that changed under the search): start again after a
        // pause.
        index = 0;
        deadline.Sleep(result == ERROR_NO_MORE_ITEMS ? kNotListedMs : kListShortMs);
    }
    if (LastPass(*context, resetValue, candidate) == 0) return 0;
    CamDevContext_Close(context);
    return ERROR_TIMEOUT;
}

DWORD AskCandidate(CamDevContext& candidate, const Road& road, DWORD probeArg) {
    const DWORD low = candidate.deviceHandleLow, high = candidate.deviceHandleHigh;
    if (road.vendorRequest || road.fallback) {
        BYTE answer = 0;
        return VendorReq_Probe06(low, high, probeArg, &answer);
    }
    BYTE status[8] = {};
    if (XuCmd_ReadCD(low, high, road.unitId, candidate.interfaceNumber, 0, 8, status)) return 0;
    return LastErrorOr(ERROR_GEN_FAILURE);
}

bool ValidContext(const CamDevContext* context) {
    return context && std::memcmp(context->magic, CAMDEV_MAGIC, 4) == 0 &&
           (context->deviceHandleLow || context->deviceHandleHigh) && context->interfaceFile;
}

}  // namespace

DWORD CamDev_ResetAndWait(CamDevContext* context, WORD resetArg, WORD mode,
                          CamDevResetValues values, BOOL preferExtUnit, LONG timeoutMs,
                          HANDLE wakeEvent, DWORD settleMs) {
    if (!ValidContext(context)) return ERROR_INVALID_PARAMETER;
    // Mode 8 has a reset command but the device would come back in no mode this search knows.
    if (mode != 7 && mode != 9 && mode != 10) return ERROR_INVALID_PARAMETER;
    const bool mode10 = mode == 10;
    const DWORD commandMode = mode10 ? 9 : mode;

    Road road = {0, 0, 1};
    if (!mode10 && !ChooseRoad(context, values, preferExtUnit, road)) return E_FAIL;
    const DWORD resetValue = mode10 ? resetArg : ResetValueFor(resetArg, road);
    // Mode 10 starts its count at resetArg (always 0 from the device access API).
    Deadline deadline(mode10 && timeoutMs > 0 ? std::max<LONG>(timeoutMs - resetArg, 1)
                                              : timeoutMs);

    const bool extraWait = !mode10 && PreReset(context, road);

    DWORD result = SendReset(context, road, resetValue, commandMode);
    while (result == ERROR_NOT_READY) {
        if (deadline.Passed()) return ERROR_TIMEOUT;
        deadline.Sleep(kBusyRetryMs);
        result = SendReset(context, road, resetValue, commandMode);
    }
    if (result != 0) return result;

    LetGo(context);
    const ULONGLONG uncountedStart = GetTickCount64();
    if (resetValue != 2 && resetValue != 5) {
        if (wakeEvent) {
            ResetEvent(wakeEvent);
            WaitForSingleObject(wakeEvent, settleMs);
        } else {
            Sleep(settleMs);
        }
    }
    if (extraWait) Sleep(kExtraWaitMs);
    deadline.Uncount(uncountedStart);
    if (context->classMode == 1) context->classMode = 0;

    CamDevContext candidate;
    result = Refind(context, resetValue, deadline, candidate);
    if (result != 0) return result;

    const DWORD probeArg = (!mode10 && resetArg == 2) ? 1 : resetArg;
    // As in the search, the last question is one asked after the limit passed.
    for (;;) {
        const bool lastAsk = deadline.Passed();
        if (AskCandidate(candidate, road, probeArg) != ERROR_DEVICE_NOT_CONNECTED) break;
        if (lastAsk) {
            CamDevContext_Close(&candidate);
            return ERROR_TIMEOUT;
        }
        deadline.Sleep(kAnswerRetryMs);
    }
    CamDevContext_Close(context);
    std::memcpy(context, &candidate, sizeof *context);
    return 0;
}
