// Several processes (and threads) share one machine: every read-modify-write must hold.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "sim/machine.h"
#include "sim_fixture.h"

namespace {

constexpr int kWorkers = 3;
constexpr int kRounds = 200;
constexpr uint32_t kRegion = 2048;

// Adds one to a 32-bit counter in EEPROM, read and written as one locked step.
void CountUp(sim::Machine& machine) {
    sim::Memory* eeprom = machine.FindMemory(0, sim::MemoryKind::eeprom16);
    std::lock_guard<sim::MachineLock> guard(machine.Lock());
    uint8_t bytes[4];
    eeprom->Read(0, 4, bytes);
    uint32_t value =
        bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    ++value;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    eeprom->Program(0, 4, bytes);
}

// Worker w clears its own bit of every byte of a flash region, one byte per program: a lost
// update would leave another worker's bit set again.
void ClearOwnBits(sim::Machine& machine, int worker) {
    sim::Memory* flash = machine.FindMemory(0, sim::MemoryKind::spi);
    const uint8_t data = static_cast<uint8_t>(~(1u << worker));
    for (uint32_t address = 0; address < kRegion; ++address) flash->Program(address, 1, &data);
}

void Work(const std::string& folder, int worker) {
    auto machine = sim::Machine::OpenExisting(folder);
    for (int i = 0; i < kRounds; ++i) CountUp(*machine);
    ClearOwnBits(*machine, worker);
    machine->RegistryStore().AddToDword("HKEY_LOCAL_MACHINE\\Counts", "Done", 1);
}

void CheckResults(const std::string& folder) {
    auto machine = sim::Machine::OpenExisting(folder);
    uint8_t counter[4];
    machine->FindMemory(0, sim::MemoryKind::eeprom16)->Read(0, 4, counter);
    EXPECT_EQ(counter[0] | counter[1] << 8, kWorkers * kRounds);
    std::vector<uint8_t> flash(kRegion);
    machine->FindMemory(0, sim::MemoryKind::spi)->Read(0, kRegion, flash.data());
    const uint8_t expected = static_cast<uint8_t>(0xFF << kWorkers);
    EXPECT_EQ(std::count(flash.begin(), flash.end(), expected), kRegion);
    EXPECT_EQ(machine->RegistryStore().Dword("HKEY_LOCAL_MACHINE\\Counts", "Done"),
              static_cast<uint32_t>(kWorkers));
}

std::string MakeMachine(const simtest::TempFolder& temp) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.devices[0].memories = {{sim::MemoryKind::spi, 65536}, {sim::MemoryKind::eeprom16, 256}};
    auto machine = sim::Machine::Create(temp.Path(), config);
    const uint8_t zero[4] = {};
    machine->FindMemory(0, sim::MemoryKind::eeprom16)->Poke(0, 4, zero);  // blank EEPROM reads 0xFF
    return temp.Path();
}

TEST(Concurrency, ProcessesLoseNoUpdate) {
    simtest::TempFolder temp;
    const std::string folder = MakeMachine(temp);
    // The parent opens the lock file before it forks: the children must not share its lock.
    auto parent = sim::Machine::OpenExisting(folder);
    parent->Lock().lock();
    parent->Lock().unlock();

    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWorkers; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            char go;
            const bool ready = read(start[0], &go, 1) == 0;  // all start when the pipe closes
            try {
                Work(folder, w);
            } catch (...) {
                _exit(3);
            }
            _exit(ready ? 0 : 2);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    CheckResults(folder);
}

TEST(Concurrency, ThreadsWithTheirOwnMachinesLoseNoUpdate) {
    simtest::TempFolder temp;
    const std::string folder = MakeMachine(temp);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) threads.emplace_back(Work, folder, w);
    for (auto& t : threads) t.join();
    CheckResults(folder);
}

}  // namespace
