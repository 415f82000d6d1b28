// The wake-up thread against the machine's audio endpoints: bursts on the first USB capture
// endpoint from start to stop, nothing without one, a quiet end when the device goes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>

#include "app/ShutdownJoin.h"
#include "app/WakeUpThread.h"
#include "app/WakeUpThreadCapture.h"
#include "common/temp_folder.h"
#include "platform/audio/audio_engine.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "sim/clock.h"
#include "sim/machine.h"

namespace {

nlohmann::json Chip(unsigned port, const std::string& serial) {
    return {{"vid", "7A4C"},          {"pid", "0001"},         {"rev", "0100"},
            {"manufacturer", "Kestrup Audio"}, {"product", "USB Audio Codec"},
            {"serial", serial},       {"chip", "VKM3130"},     {"chip_id", "10B0"},
            {"memories", nlohmann::json::array({{{"kind", "spi"}, {"size", 65536}}})},
            {"port", port}};
}

const nlohmann::json kOnboardMicrophone = {{"name", "Microphone Array (Onboard Audio)"},
                                           {"flow", "capture"}};

class WakeUpThreadTest : public testing::Test {
protected:
    void TearDown() override {
        WakeUpThread_Stop();
        ShutdownJoin_All();
        sim::ClockSetTimeScale(savedScale_);
    }

    // The machine's clock runs at 1/20 of real time: a burst takes a few wall milliseconds.
    void MakeMachine(const nlohmann::json& devices, const nlohmann::json& ownEndpoints) {
        nlohmann::json config = {{"windows", {{"version", "10.0.19045"}, {"processor", "x64"}}},
                                 {"time_scale", 0.05},
                                 {"log_transfers", false},
                                 {"devices", devices},
                                 {"audio_endpoints", ownEndpoints}};
        sim::Machine::Create(machine_.Path(), sim::ParseMachineConfig(config));
        Platform_Machine();
    }

    static AudioStreamCounts Counts(size_t device) {
        return AudioEngine_Counts(AudioEngine_DeviceEndpointId(device, eCapture));
    }

    // Waits until the device's stream has started at least starts times, at most 10 s of wall
    // time (a guard against a hang, not a speed goal).
    static bool WaitForStarts(size_t device, uint64_t starts) {
        return WaitUntil([&] { return Counts(device).starts >= starts; });
    }
    static bool WaitForPackets(size_t device, uint64_t packets) {
        return WaitUntil([&] { return Counts(device).packets > packets; });
    }
    template <typename Done>
    static bool WaitUntil(Done done) {
        for (int i = 0; i < 10000 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    static CWakeUpThread* Running() { return static_cast<CWakeUpThread*>(g_WakeUpThread); }

    testutil::ScopedMachine machine_;
    const double savedScale_ = sim::ClockTimeScale();
};

TEST_F(WakeUpThreadTest, RunsBurstsOnTheUsbCaptureEndpointUntilStopped) {
    MakeMachine({Chip(1, "KA1"), Chip(2, "KA2")}, nlohmann::json::array({kOnboardMicrophone}));
    const AudioStreamCounts before = Counts(0);
    WakeUpThread_Start();
    ASSERT_NE(g_WakeUpThread, nullptr);
    CWinThread* first = g_WakeUpThread;
    WakeUpThread_Start();  // one runs already
    EXPECT_EQ(g_WakeUpThread, first);

    ASSERT_TRUE(WaitForStarts(0, before.starts + 3));
    // On a loaded machine the bursts may start before any packet was taken.
    ASSERT_TRUE(WaitForPackets(0, before.packets));
    WakeUpThread_Stop();
    EXPECT_EQ(g_WakeUpThread, nullptr);
    // Stopping waits for the burst in progress: no stream runs, no client is left.
    const AudioStreamCounts after = Counts(0);
    EXPECT_EQ(after.running, 0);
    EXPECT_EQ(after.starts - before.starts, after.stops - before.stops);
    EXPECT_GT(after.packets, before.packets);
    EXPECT_EQ(after.clients - before.clients, 1u);  // one capture object for every burst
    ShutdownJoin_All();
    EXPECT_EQ(Counts(0).alive, 0);
    EXPECT_EQ(Counts(0).starts, after.starts);

    // Neither the onboard microphone listed first nor the second chip was touched (their counts
    // are this test's alone: no other test of this program uses them).
    EXPECT_EQ(Counts(1).clients, 0u);
    ASSERT_FALSE(AudioEngine_Endpoints().empty());
    EXPECT_EQ(AudioEngine_Counts(AudioEngine_Endpoints().front().id).clients, 0u);
}

TEST_F(WakeUpThreadTest, WithoutUsbCaptureEndpointTheLoopEndsAtOnce) {
    nlohmann::json nameless = Chip(1, "KA1");
    nameless["friendly_name"] = "";  // the endpoint is just "Microphone"
    MakeMachine(nlohmann::json::array({nameless}), nlohmann::json::array({kOnboardMicrophone}));
    const uint64_t clients = Counts(0).clients;
    WakeUpThread_Start();
    ASSERT_NE(Running(), nullptr);
    EXPECT_EQ(WaitForSingleObject(Running()->m_hDoneEvent, 10000), WAIT_OBJECT_0);
    WakeUpThread_Stop();
    EXPECT_EQ(Counts(0).clients, clients);
}

TEST_F(WakeUpThreadTest, DeviceThatLeavesTheBusEndsTheLoopQuietly) {
    MakeMachine(nlohmann::json::array({Chip(1, "KA1")}), nlohmann::json::array());
    const uint64_t starts = Counts(0).starts;
    WakeUpThread_Start();
    ASSERT_TRUE(WaitForStarts(0, starts + 2));
    Platform_Machine().SetPlugged(0, false);
    // The next stream start fails: the loop ends without a stop request.
    EXPECT_EQ(WaitForSingleObject(Running()->m_hDoneEvent, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(Counts(0).running, 0);
    WakeUpThread_Stop();
}

TEST_F(WakeUpThreadTest, StopAskedBeforeTheThreadRanHolds) {
    MakeMachine(nlohmann::json::array({Chip(1, "KA1")}), nlohmann::json::array());
    const uint64_t starts = Counts(0).starts;
    auto* thread = static_cast<CWakeUpThread*>(
        AfxBeginThread(RUNTIME_CLASS(CWakeUpThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED));
    ASSERT_NE(thread, nullptr);
    ShutdownJoin_Add(thread);
    thread->RequestStop();
    thread->ResumeThread();
    const DWORD done = WaitForSingleObject(thread->m_hDoneEvent, 10000);
    thread->RequestStop();  // should the start have lost the request, end the loop all the same
    thread->WaitDone();
    EXPECT_EQ(done, WAIT_OBJECT_0);
    EXPECT_EQ(Counts(0).starts, starts);
    thread->PostThreadMessage(WM_QUIT, 0, 0);
}

TEST_F(WakeUpThreadTest, ShutDownEndsALoopThatWasNeverStopped) {
    MakeMachine(nlohmann::json::array({Chip(1, "KA1")}), nlohmann::json::array());
    const uint64_t starts = Counts(0).starts;
    WakeUpThread_Start();
    ASSERT_TRUE(WaitForStarts(0, starts + 1));
    // The dialog ended without its close command: shut-down's WM_QUIT alone must end the thread.
    CWakeUpThread* thread = Running();
    g_WakeUpThread = nullptr;
    auto joined = std::async(std::launch::async, [] { ShutdownJoin_All(); });
    const bool ended = joined.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) thread->RequestStop();  // lets the join end so the failure is reported
    joined.wait();
    EXPECT_TRUE(ended);
    EXPECT_EQ(Counts(0).running, 0);
    EXPECT_EQ(Counts(0).alive, 0);
}

TEST(WASAPICaptureTest, AnswersItsTwoInterfacesAndCountsReferences) {
    auto* capture = new CWASAPICapture(nullptr);
    struct {
        const IID* iid;
        HRESULT result;
        void* expected;
    } cases[] = {
        {&IID_IUnknown, S_OK, static_cast<IAudioSessionEvents*>(capture)},
        {&IID_IAudioSessionEvents, S_OK, static_cast<IAudioSessionEvents*>(capture)},
        {&IID_IMMNotificationClient, S_OK, static_cast<IMMNotificationClient*>(capture)},
        {&IID_IAudioClient, E_NOINTERFACE, nullptr},
    };
    ULONG references = 1;
    for (const auto& c : cases) {
        void* object = &references;
        EXPECT_EQ(capture->QueryInterface(*c.iid, &object), c.result);
        EXPECT_EQ(object, c.expected);
        if (c.result == S_OK) ++references;
    }
    EXPECT_NE(static_cast<void*>(static_cast<IMMNotificationClient*>(capture)),
              static_cast<void*>(static_cast<IAudioSessionEvents*>(capture)));
    EXPECT_EQ(capture->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(capture->AddRef(), references + 1);
    // Released once for each reference handed out, the last one deletes it.
    for (ULONG left = references + 1; left > 0; --left) EXPECT_EQ(capture->Release(), left - 1);
}

}  // namespace
