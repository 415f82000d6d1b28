// A chip with 16 KB of OTP on a simulated machine, opened by an OTP memory-info object, with a
// recording dialog as the live dialog so that the status ids, verdicts and progress posted can be
// compared, and helpers that lay VD entries and ECC records straight into the OTP.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/chip_fixture.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "platform/mfc/afxwin.h"
#include "platform/user/messagebox.h"
#include "programmers/OTPInfo.h"
#include "sim/memory.h"
#include "support/ICTypeIni.h"
#include "worker/StatusReport.h"

namespace otptest {

using testutil::Posted;

struct Entry {
    int index;
    WORD address;
    WORD length;
    BYTE flag;
};

struct Record {
    int number;  // 1 to 16
    WORD address;
    BYTE value;
    BYTE marker;
};

class OtpChipFixture : public testutil::ChipFixture {
protected:
    void SetUp() override {
        testutil::ChipFixture::SetUp();
        g_uUpdateStepMask = 0;
        g_nMemType = MEM_OTP;
        OTPWritePart = {};
        MessageBox_Script({});
    }
    void TearDown() override {
        MessageBox_StopScript();
        devlibtest::LibraryFixture::TearDown();
    }
    void Stop() override {
        EndRecording();
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
        otp_.m_hDevice = 0;
        otp_.m_uDevIndex = 0;
        g_LastStatus = 0;
        g_uUpdateStepMask = 0;
        g_nMemType = MEM_SPI;
        OTPWritePart = {};
        testutil::ChipFixture::Stop();
    }

    // The chip with its OTP and these extra machine.json keys (registers, faults ...), opened
    // by otp_, with a chip-type ini of chip code 21 and the recording dialog live.
    void StartOtpChip(const nlohmann::json& extra = nlohmann::json::object()) {
        nlohmann::json device = devlibtest::Chip(1);
        device["memories"] = nlohmann::json::array({{{"kind", "otp"}, {"size", 16384}}});
        for (auto& item : extra.items()) device[item.key()] = item.value();
        Start({device});
        g_pICTypeIni = new CICTypeIni();
        g_pICTypeIni->m_ChipCode = 21;
        ASSERT_TRUE(otp_.MP_OpenDevice(0));
        StartRecording();
    }

    // Everything posted to the dialog so far (ends the recording; no live dialog afterwards).
    std::vector<Posted> Posts() {
        g_MainDlg = nullptr;
        return testutil::ChipFixture::Posts();
    }

    sim::Memory& Otp() { return Memory(sim::MemoryKind::otp); }
    std::vector<BYTE> Get(DWORD address, DWORD length) {
        return Bytes(sim::MemoryKind::otp, address, length);
    }
    void Put(DWORD address, const std::vector<BYTE>& bytes) {
        Poke(sim::MemoryKind::otp, address, bytes);
    }
    void Put(const Entry& e) {
        Put(OTPVDEntryAddress(e.index),
            {static_cast<BYTE>(e.address >> 8), static_cast<BYTE>(e.address),
             static_cast<BYTE>(e.length >> 8), static_cast<BYTE>(e.length), e.flag});
    }
    void Put(const Record& r) {
        Put(OTPECCRecordAddress(r.number),
            {static_cast<BYTE>(r.address >> 8), static_cast<BYTE>(r.address), r.value, r.marker});
    }
    std::vector<BYTE> EntryBytes(int index) {
        return Get(OTPVDEntryAddress(index), OTP_VD_ENTRY_SIZE);
    }
    std::vector<BYTE> RecordBytes(int number) {
        return Get(OTPECCRecordAddress(number), OTP_ECC_RECORD_SIZE);
    }
    // Cells from..to whose bits in mask never set.
    void StuckCells(DWORD from, DWORD to, BYTE mask) {
        nlohmann::json fault = {{"kind", "stuck_bits"}, {"memory", "otp"},
                                {"from", from},         {"to", to},
                                {"mask", mask}};
        AddFault(0, fault.dump().c_str());
    }

    // Hands bytes to the engine as the part of this kind, the way the part selection does: the
    // image copy holds the part (or `copy` when given).
    void HandPart(bool code, const std::vector<BYTE>& part, std::vector<BYTE> copy = {}) {
        if (copy.empty()) copy = part;
        std::free(otp_.m_pImageCopy);
        otp_.m_pImageCopy = static_cast<BYTE*>(std::malloc(copy.size()));
        std::copy(copy.begin(), copy.end(), otp_.m_pImageCopy);
        otp_.m_uImageCopySize = static_cast<DWORD>(copy.size());
        data_ = part;
        OTPWritePart = {static_cast<BYTE>(code), data_.data(), static_cast<WORD>(part.size())};
    }
    // Writes the part as a new block.
    BOOL WritePart(bool code, const std::vector<BYTE>& part, std::vector<BYTE> copy = {}) {
        HandPart(code, part, std::move(copy));
        return otp_.OTP_UpdateEx_Cmd2(data_.data(), static_cast<WORD>(part.size()));
    }

    COTPInfo_USB otp_;
    std::vector<BYTE> data_;
};

// Bytes that look like code: never eight zeros in a row, different per seed.
inline std::vector<BYTE> Part(size_t length, BYTE seed) {
    std::vector<BYTE> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<BYTE>((i * 13 + seed) | 0x01);
    return bytes;
}

inline std::vector<BYTE> EntryOf(WORD address, WORD length, BYTE flag) {
    return {static_cast<BYTE>(address >> 8), static_cast<BYTE>(address),
            static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), flag};
}

}  // namespace otptest
