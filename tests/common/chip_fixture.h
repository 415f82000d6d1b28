// The pieces the flow and programmer tests share on a simulated machine with the device library
// started: the recording dialog as the live dialog, the first chip's memories (the serial flash
// by default) and registers read and written behind the device's back, and its transfers counted.
#pragma once
#include <memory>
#include <vector>

#include "common/ui_recorder.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "sim/memory.h"
#include "worker/StatusReport.h"

namespace testutil {

class ChipFixture : public devlibtest::LibraryFixture {
protected:
    void SetUp() override { g_ExtDlg1 = g_ExtDlg2 = g_MainDlg = nullptr; }
    void Stop() override {
        EndRecording();
        devlibtest::LibraryFixture::Stop();
    }

    // The recording dialog becomes the live dialog; see RecordingUi for stopAfter.
    void StartRecording(size_t stopAfter = 0) {
        ui_ = std::make_unique<RecordingUi>(stopAfter);
        g_MainDlg = &ui_->dialog;
    }
    // No live dialog any more; what was posted to it is gone.
    void EndRecording() {
        g_MainDlg = nullptr;
        ui_.reset();
    }
    // Everything posted to the recording dialog so far (ends the recording); none without one.
    std::vector<Posted> Posts() { return ui_ ? ui_->Finish() : std::vector<Posted>{}; }

    // The first chip's memory of this kind, read and written as the chip holds it.
    sim::Memory& Memory(sim::MemoryKind kind) { return *Machine().FindMemory(0, kind); }
    std::vector<BYTE> Bytes(sim::MemoryKind kind, DWORD address, DWORD length) {
        std::vector<BYTE> out(length);
        EXPECT_EQ(Memory(kind).Read(address, length, out.data()), sim::MemoryResult::ok);
        return out;
    }
    void Poke(sim::MemoryKind kind, DWORD address, const std::vector<BYTE>& bytes) {
        ASSERT_EQ(Memory(kind).Poke(address, static_cast<uint32_t>(bytes.size()), bytes.data()),
                  sim::MemoryResult::ok);
    }
    // The serial flash, the memory most chips carry.
    sim::Memory& Flash() { return Memory(sim::MemoryKind::spi); }
    std::vector<BYTE> FlashBytes(DWORD address, DWORD length) {
        return Bytes(sim::MemoryKind::spi, address, length);
    }
    void Poke(DWORD address, const std::vector<BYTE>& bytes) {
        Poke(sim::MemoryKind::spi, address, bytes);
    }
    // An XDATA register of the first chip (0 where never written).
    int Register(DWORD address) { return Machine().State(0).Register(address, 0); }
    // The logged transfers of this request type and request.
    size_t CountRequests(unsigned type, unsigned request) {
        size_t n = 0;
        for (const auto& t : devlibtest::Transfers(Machine())) {
            if (t.type == type && t.request == request) ++n;
        }
        return n;
    }

    std::unique_ptr<RecordingUi> ui_;
};

}  // namespace testutil
