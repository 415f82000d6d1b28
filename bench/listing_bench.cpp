// Listing the chips of a machine with 16, 64 and 127 of them (127: as many as one USB bus holds),
// the way the program finds its chip: the device list alone, whose time per chip must not grow
// with the number of chips, and the list with every chip opened and closed in turn, where each
// open builds the whole list again and so adds the list's time per chip once per chip.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "device/CamDev.h"
#include "device/DevLib.h"

namespace {

// count default chips on the ports of one root hub (waits instant).
sim::MachineConfig ChipsOnOneHub(size_t count) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.timeScale = 0;
    config.logTransfers = false;
    config.devices.clear();
    for (size_t i = 0; i < count; ++i) {
        sim::DeviceConfig chip = sim::DefaultDevice(static_cast<uint32_t>(i + 1));
        chip.memories = {{sim::MemoryKind::spi, 65536}};
        config.devices.push_back(chip);
    }
    return config;
}

// The machine with the device library started on it; all of it goes away with the object.
class ChipsMachine {
public:
    explicit ChipsMachine(size_t count) : folder_(ChipsOnOneHub(count)) { DevLib_Init(0, 0); }
    ~ChipsMachine() {
        DevLib_CloseDevice();
        DevLib_Uninit(0);
    }

private:
    BenchMachineFolder folder_;
};

void CountPerChip(benchmark::State& state, size_t chips) {
    state.counters["per_chip"] = benchmark::Counter(
        static_cast<double>(state.iterations() * chips),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The device list, mapped to the USB devices: what every search and count of the program builds.
void BM_ListChips(benchmark::State& state) {
    const size_t chips = static_cast<size_t>(state.range(0));
    ChipsMachine machine(chips);
    for (auto _ : state) {
        CamDevListEntry* list = nullptr;
        DWORD count = 0;
        if (UsbDev_EnumerateDevices(&list, &count, 0) != 0 || count != chips) {
            state.SkipWithError("the list is not complete");
            break;
        }
        CamDevList_Free(list);
    }
    CountPerChip(state, chips);
}

// The count, then each chip opened (identified as the maker's) and closed: the program's walk
// over the list when it looks for its chip or fills the dialog's list.
void BM_OpenEachChip(benchmark::State& state) {
    const size_t chips = static_cast<size_t>(state.range(0));
    ChipsMachine machine(chips);
    for (auto _ : state) {
        const DWORD count = DevLib_GetDeviceCount();
        for (BYTE i = 0; i < count; ++i) {
            if (DevLib_OpenDevice(i) == 0) {
                state.SkipWithError("a chip did not open");
                break;
            }
            DevLib_CloseDevice();
        }
        if (count != chips) state.SkipWithError("the count is wrong");
    }
    CountPerChip(state, chips);
}

BENCHMARK(BM_ListChips)->ArgName("chips")->Arg(16)->Arg(64)->Arg(127)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenEachChip)
    ->ArgName("chips")
    ->Arg(16)
    ->Arg(64)
    ->Arg(127)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
