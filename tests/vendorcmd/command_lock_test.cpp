// The command lock of the extension-unit transport: the named mutex every process shares, what an
// operation does when the lock is obtained, abandoned or busy for its whole 10-second wait, and
// that every path, pieces and failures included, leaves the mutex as free as it found it.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/machine_span.h"
#include "platform/kernel/sync.h"
#include "vendorcmd/ExtUnit.h"
#include "vendorcmd/SyncOperate.h"
#include "vendorcmd/fake_usb.h"
#include "vendorcmd/xu_chip.h"

namespace {

using namespace vcmdtest;

// Whether another thread can take the named mutex at once.
bool MutexFree() {
    // The probe runs on its own thread because a mutex is recursive for its owner, so the test
    // thread would get it even while holding it. An abandoned result is released but still
    // reported as not free.
    DWORD result = WAIT_FAILED;
    std::thread([&] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, EXT_UNIT_MUTEX_NAME);
        result = WaitForSingleObject(mutex, 0);
        // Releasing after a successful wait leaves the mutex as the probe found it.
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
        CloseHandle(mutex);
    }).join();
    return result == WAIT_OBJECT_0;
}

// Another thread holds the named mutex while the object lives.
class Holder {
public:
    Holder() {
        // The thread holds the mutex until done_ is set, and the constructor spins on taken_ so
        // the mutex is already held when the constructor returns.
        thread_ = std::thread([this] {
            HANDLE mutex = CreateMutexW(nullptr, FALSE, EXT_UNIT_MUTEX_NAME);
            WaitForSingleObject(mutex, INFINITE);
            taken_ = true;
            while (!done_) std::this_thread::yield();
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        });
        while (!taken_) std::this_thread::yield();
    }
    ~Holder() {
        // Setting done_ lets the thread release the mutex, and the join makes the release complete
        // before the destructor returns.
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> taken_{false}, done_{false};
    std::thread thread_;
};

// A thread takes the named mutex and ends without releasing it.
void Abandon() {
    // The thread exits still owning the mutex, so the next waiter gets WAIT_ABANDONED.
    std::thread([] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, EXT_UNIT_MUTEX_NAME);
        WaitForSingleObject(mutex, INFINITE);
    }).join();
}

class CommandLockTest : public FakeUsbFixture {
protected:
    void SetUp() override {
        FakeUsbFixture::SetUp();
        // Resetting the command templates gives each test the default commands, and every transfer
        // of the fake USB is answered by chip_.
        ExtUnit_ResetCmdTemplates();
        xu_ = std::make_unique<CExtUnit>(&context_, 6);
        Usb().answer = [this](const Transfer& t, BYTE* data, DWORD& moved) {
            return chip_(t, data, moved);
        };
    }
    void TearDown() override {
        // The unit is destroyed before the base teardown, while the fake USB it talks through
        // still exists.
        xu_.reset();
        FakeUsbFixture::TearDown();
    }

    CExtUnit& Xu() { return *xu_; }

    XuChip chip_;
    std::unique_ptr<CExtUnit> xu_;
};

TEST_F(CommandLockTest, ScopedLockOutcomes) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, EXT_UNIT_MUTEX_NAME);
    {
        int result = -1;
        CSyncOperate lock(mutex, &result);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(lock.Owned());
        EXPECT_FALSE(MutexFree());
    }
    EXPECT_TRUE(MutexFree());

    Abandon();
    {
        int result = -1;
        CSyncOperate lock(mutex, &result);
        // An abandoned mutex gives result 1 but is owned, and it is released when the lock leaves
        // scope.
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(lock.Owned());  // taken all the same, and given back
    }
    EXPECT_TRUE(MutexFree());

    {
        Holder holder;
        const uint64_t start = sim::ClockNowMs();
        int result = -1;
        CSyncOperate lock(mutex, &result);
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(lock.Owned());
        // A busy mutex is waited on for at least 10000 ms of machine time, then given up with
        // result 1 and no ownership.
        EXPECT_GE(sim::ClockNowMs() - start, 10000u);
    }
    EXPECT_TRUE(MutexFree());

    int result = -1;
    // A null handle gives result 1 without ownership or waiting.
    CSyncOperate none(nullptr, &result);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(none.Owned());
    CloseHandle(mutex);
}

TEST_F(CommandLockTest, ABusyLockFailsTheOperationWithoutTraffic) {
    Holder holder;  // another user of the same name: another process would do the same
    BYTE buf[16];
    WORD size = 64;
    EXPECT_EQ(Xu().ReadMem(0, 16, buf, nullptr, nullptr), 1);
    EXPECT_EQ(Xu().ResetToRom(), 1);
    EXPECT_FALSE(Xu().DevQualify());
    // Under a busy lock, the size call returns true yet leaves the request at 64 and the unit's
    // size at 8.
    EXPECT_TRUE(Xu().ChangeDataControlSize(&size));
    EXPECT_EQ(size, 64);
    EXPECT_EQ(Xu().DataControlSize(), 8u);  // nothing changed
    // Refused arguments are answered before the lock.
    const testutil::MachineSpan span;
    EXPECT_EQ(Xu().SPI_SF_EraseSector(0x800, 0x1000), E_INVALIDARG);
    EXPECT_LT(span.WaitedMs(), 1000u);  // no 10-second wait for the lock
    EXPECT_TRUE(Usb().transfers.empty());
}

TEST_F(CommandLockTest, AnAbandonedLockFailsTheOperationAndIsReleased) {
    const struct {
        const char* name;
        std::function<HRESULT(CExtUnit&)> call;
        HRESULT result;
    } cases[] = {
        {"ReadMem", [](CExtUnit& x) { BYTE b[8]; return x.ReadMem(0, 8, b, nullptr, nullptr); }, 1},
        {"I2C_EEP8_Erase", [](CExtUnit& x) { return x.I2C_EEP8_Erase(8); }, 1},
        {"DevQualify", [](CExtUnit& x) { return x.DevQualify() ? S_OK : E_FAIL; }, E_FAIL},
        {"ChangeDataControlSize",
         [](CExtUnit& x) { WORD s = 64; return x.ChangeDataControlSize(&s) ? 1 : 0; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first abandons the mutex, so every operation meets WAIT_ABANDONED, sends
        // nothing and must still release it.
        Abandon();
        EXPECT_EQ(c.call(Xu()), c.result);
        EXPECT_TRUE(Usb().transfers.empty());
        EXPECT_TRUE(MutexFree());
        EXPECT_EQ(Xu().DataControlSize(), 8u);
    }
}

TEST_F(CommandLockTest, EveryPathLeavesTheLockBalanced) {
    WORD size = 64;
    // After the switch to 64, a read of 0x18001 bytes runs as three pieces of 0x8000 plus one of a
    // single byte.
    ASSERT_TRUE(Xu().ChangeDataControlSize(&size));
    Bytes buf(0x18001);
    const struct {
        const char* name;
        std::function<HRESULT()> call;
        std::function<Answer(size_t, const Transfer&)> fault;
        bool succeeds;
    } cases[] = {
        {"pieces of 0x8000",
         [&] { return Xu().SPI_SF_Read(0, 0x18001, buf.data(), 0, nullptr, nullptr); },
         nullptr, true},
        {"a piece fails",
         [&] { return Xu().SPI_SF_Write(0, 0x18001, buf.data(), nullptr, nullptr); },
         [](size_t n, const Transfer&) { return n == 600 ? Answer::stall : Answer::ok; }, false},
        {"long I2C",
         [&] { return Xu().I2CLongWrite(0x50, 0, 0, 300, buf.data(), nullptr, nullptr); },
         nullptr, true},
        {"fill-erase fails",
         [&] { return Xu().I2C_EEP16_Erase(0x10000); },
         [](size_t n, const Transfer&) { return n == 3 ? Answer::disconnect : Answer::ok; }, false},
        {"status blocks", [&] { return Xu().GetDevStatus(0, buf.data(), 96); }, nullptr, true},
        {"tag", [&] { return Xu().I2C_EEP8_WriteTag(); }, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh chip per case resets the transfer count n the fault function uses, for example
        // stalling transfer 600 or disconnecting at transfer 3.
        chip_ = XuChip();
        chip_.fault = c.fault;
        // Only success or failure is compared, since the balance of the mutex is what the loop
        // checks.
        EXPECT_EQ(c.call() == S_OK, c.succeeds);
        EXPECT_TRUE(MutexFree());
    }
}

}  // namespace
