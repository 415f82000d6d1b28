// A memory-info leaf made by the factory for one older chip of a simulated machine, its device
// opened, a recording dialog as the live dialog, and the globals the programmers read put back
// after each test.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/AppGlobals.h"
#include "common/chip_fixture.h"
#include "common/run_globals.h"
#include "common/ui_recorder.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "sim/memory.h"
#include "support/ICTypeIni.h"

namespace eepromtest {

using testutil::Fail;
using testutil::Pass;
using testutil::Posted;
using testutil::Progress;
using testutil::Status;
using testutil::StatusThen;

inline std::vector<BYTE> Pattern(DWORD size, BYTE seed = 1) {
    std::vector<BYTE> out(size);
    for (DWORD i = 0; i < size; ++i) out[i] = static_cast<BYTE>((i * 13 + seed) & 0x7F);
    return out;
}

inline nlohmann::json Memories(std::initializer_list<std::pair<const char*, DWORD>> list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& m : list) out.push_back({{"kind", m.first}, {"size", m.second}});
    return out;
}

inline std::vector<Posted> Join(const std::vector<std::vector<Posted>>& parts) {
    std::vector<Posted> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class LeafFixture : public testutil::ChipFixture {
protected:
    // An older chip (it runs its firmware and is reset into its update code by the open) with
    // these memories, registers and extra machine.json keys; the leaf of memType opened on it.
    void StartChip(int memType, const nlohmann::json& memories,
                   const nlohmann::json& registers = nlohmann::json::object(),
                   const nlohmann::json& extra = nlohmann::json::object()) {
        nlohmann::json device = devlibtest::Chip(1, "KA3130000001", "2030");
        device["memories"] = memories;
        // Register 0xC2A8 non-zero: the chip runs its firmware.
        device["registers"] = registers;
        if (!device["registers"].contains("C2A8")) device["registers"]["C2A8"] = 1;
        for (auto& item : extra.items()) device[item.key()] = item.value();
        Start({device});
        g_nMemType = memType;
        g_nBusType = 0;
        CreateMemInfo();
        ASSERT_NE(g_pDevFlow, nullptr);
        leaf_ = g_pDevFlow;
        ASSERT_TRUE(leaf_->MP_OpenDevice(0));
        StartRecording();
        Machine().Log().Clear();
    }
    void Stop() override {
        EndRecording();
        if (g_pDevFlow) g_pDevFlow->m_hDevice = 0;
        ReleaseMemInfo(FALSE);
        leaf_ = nullptr;
        testutil::ResetRunGlobals();
        testutil::ChipFixture::Stop();
    }

    // Record buffers are the C allocator's.
    static void SetBuffer(BYTE*& buffer, DWORD& size, const std::vector<BYTE>& bytes) {
        std::free(buffer);
        buffer = nullptr;
        size = static_cast<DWORD>(bytes.size());
        if (bytes.empty()) return;
        buffer = static_cast<BYTE*>(std::malloc(bytes.size()));
        std::memcpy(buffer, bytes.data(), bytes.size());
    }
    void SetFileImage(const std::vector<BYTE>& bytes) {
        SetBuffer(leaf_->m_pFileImage, leaf_->m_uFileImageSize, bytes);
    }
    void SetUpdateImage(const std::vector<BYTE>& bytes) {
        SetBuffer(leaf_->m_pUpdateImage, leaf_->m_uUpdateImageSize, bytes);
    }

    int64_t Resets() { return StateValue(0, "resets"); }

    CDevFlow* leaf_ = nullptr;
};

}  // namespace eepromtest
