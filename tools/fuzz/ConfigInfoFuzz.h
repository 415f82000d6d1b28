// The flow-level part of the configuration-block fuzzer: an input is taken as a firmware image
// and goes through the image readers, the serial-number writer, the simulated-OTP layout and the
// OTP programmer's part selection, with the settings and chip ini of an OTP chip whose block
// stands at the image start. Besides memory faults (the sanitizers' part), the functions here
// report results that break what the writers promise.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/AppGlobals.h"
#include "configblock/CDescContainer.h"
#include "configblock/OtpImageParts.h"
#include "flow/DevFlow.h"
#include "platform/user/messagebox.h"
#include "programmers/OTPInfo.h"
#include "support/ICTypeIni.h"
#include "support/IniFile.h"
#include "support/Settings.h"

namespace configinfo_fuzz {

// How many inputs reached each writer's output, for the seeded driver to see it went deep.
struct Reached {
    int serials = 0;
    int simulated = 0;
    int parts = 0;
};

// Settings and chip ini for every input: serial numbers on, the block at 0 in a 16 KB region.
inline void UseOtpChip() {
    if (!g_SettingsIni) g_SettingsIni = new CIniFile;
    g_SettingsIni->Clear();
    g_SettingsIni->ParseText(CString(L"[Tarnwell Config]\r\nSaveSN=1\r\n"));
    if (!g_pICTypeIni) g_pICTypeIni = new CICTypeIni;
    g_pICTypeIni->Clear();
    g_pICTypeIni->ParseText(
        CString(L"[Vendor Info M1]\r\nConfigAddress=0x0\r\nConfigSize=16384\r\nTagAddress=0x0\r\n"));
    g_pICTypeIni->m_ChipName = L"VKM3130";
    g_CustomizeUI = 6;
    g_nMemType = MEM_OTP;
    MessageBox_Script({});  // the readers' complaints are answered, not shown
}

inline void SetFileImage(CEepromConfigInfo& flow, const BYTE* data, size_t size) {
    std::free(flow.m_pFileImage);
    flow.m_pFileImage = static_cast<BYTE*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(flow.m_pFileImage, data, size);
    flow.m_uFileImageSize = static_cast<DWORD>(size);
}

// A block written by this system walks to its end.
inline bool WalksToItsEnd(const BYTE* block, size_t size) {
    CDescContainer container;
    container.LoadBlock(block, size);
    const CDescHeader* header = container.ReadHeader();
    return header && header->HasSignature() &&
           container.WalkItems([](CDescriptor&) { return true; }) && container.AtEnd();
}

// The serial-number writer on the road of an OTP download (the image padded to the region,
// rewritten, cut to the rebuilt block): what it leaves is a block that walks to its end.
inline bool CheckSerialNumber(const BYTE* data, size_t size, Reached& reached) {
    CEepromConfigInfo flow;
    SetFileImage(flow, data, size);
    flow.m_strManufacturer = L"SN-0001";
    DWORD status = 0;
    if (!flow.PreActionForUnifold(status)) return status == kStatusSaveSNFail;
    ++reached.serials;
    return WalksToItsEnd(flow.m_pFileImage, flow.m_uFileImageSize);
}

// The simulated-OTP layout of a block that walks to its end: each part is a block of its own.
inline bool CheckSimulatedOtp(const BYTE* data, size_t size, Reached& reached) {
    CEepromConfigInfo flow;
    std::vector<BYTE> image(std::max<size_t>(size, 0x4000), 0xFF);
    std::copy(data, data + size, image.begin());
    if (!WalksToItsEnd(image.data(), image.size())) return true;
    if (!flow.BuildSimulateOTPImage(image.data(), static_cast<DWORD>(image.size()))) return true;
    ++reached.simulated;
    const size_t offset = flow.m_wOtpPart2Offset, length = flow.m_wOtpPart2Length;
    if (offset && !WalksToItsEnd(image.data(), offset)) return false;
    return !length || WalksToItsEnd(image.data() + offset, length);
}

// The programmer's parts of a block that walks to its end: each is a block of its own, as long
// as its header says.
inline bool CheckOtpParts(const BYTE* data, size_t size, Reached& reached) {
    COTPInfo_USB flow;
    SetFileImage(flow, data, size);
    flow.ParseFWFile();
    std::vector<BYTE> parts[2];
    for (int kind = 0; kind < 2; ++kind) {
        OTPWritePart = {};
        int selected = flow.OTP_SelectPartOfFileImage(kind);
        if (selected == 0) return true;
        if (selected != 1) continue;
        ++reached.parts;
        parts[kind].assign(OTPWritePart.data, OTPWritePart.data + OTPWritePart.length);
        const std::vector<BYTE>& part = parts[kind];
        if (part.size() < 6 || size_t(part[3] | part[4] << 8) != part.size()) return false;
        if (!WalksToItsEnd(part.data(), part.size())) return false;
    }
    OTPWritePart = {};
    return true;
}

inline bool CheckImage(const uint8_t* data, size_t size, Reached* reached = nullptr) {
    Reached local;
    Reached& r = reached ? *reached : local;
    UseOtpChip();
    CEepromConfigInfo readers;
    SetFileImage(readers, data, size);
    readers.ParseFWFile();
    MessageBox_TakeAsked();
    bool ok = CheckSerialNumber(data, size, r);
    ok = CheckSimulatedOtp(data, size, r) && ok;
    if (WalksToItsEnd(data, size)) ok = CheckOtpParts(data, size, r) && ok;
    MessageBox_TakeAsked();
    return ok;
}

}  // namespace configinfo_fuzz
