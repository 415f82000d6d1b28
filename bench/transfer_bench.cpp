// Vendor-request transfers of 4096 bytes against the default chip, through the proxy driver client,
// the driver stand-in and the chip model: the path every memory operation of the chip work takes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench_machine.h"
#include "device/CamDev.h"
#include "device/ProxyDrv.h"

namespace {

// The default machine with its waits instant.
sim::MachineConfig InstantDefaultMachine(bool logTransfers) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.timeScale = 0;
    config.logTransfers = logTransfers;
    return config;
}

// That machine in a fresh temporary folder, with the driver installed and the first device
// opened; all of it goes away with the object.
class BenchMachine {
public:
    explicit BenchMachine(bool logTransfers) : folder_(InstantDefaultMachine(logTransfers)) {
        g_IsVistaOrLater = OsIsVersionOrGreater(6, 0, 0);
        ProxyDrv_Startup();
        std::memset(&context, 0, sizeof context);
        if (!ProxyDrv_DriverHandle() || UsbDev_OpenByIndex(&context, 0, 0) != 0) {
            throw std::runtime_error("the default chip did not open");
        }
    }
    ~BenchMachine() {
        CamDevContext_Close(&context);
        ProxyDrv_Shutdown();
    }

    CamDevContext context;

private:
    BenchMachineFolder folder_;
};

// One vendor request of 4096 bytes per iteration; range(0): whether the machine logs transfers.
void Transfer4096(benchmark::State& state, BYTE requestType, BYTE request, bool flash) {
    BenchMachine machine(state.range(0) != 0);
    std::vector<BYTE> buffer(4096);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<BYTE>(i * 7);
    const DWORD in = requestType & 0x80 ? 1 : 0;
    DWORD address = 0;
    for (auto _ : state) {
        // Serial flash: 4 KiB pieces through the first 256 KiB; XDATA: always 0x8000.
        const WORD value = flash ? static_cast<WORD>((address >> 16) << 8) : 0;
        const WORD index = flash ? static_cast<WORD>(address) : 0x8000;
        address = (address + 4096) % 0x40000;
        DWORD moved = 0;
        if (!ProxyDrv_VendorDeviceRequest(machine.context.deviceHandleLow,
                                          machine.context.deviceHandleHigh, requestType, request,
                                          value, index, buffer.data(), 4096, in, &moved, 5000) ||
            moved != 4096) {
            state.SkipWithError("the transfer failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 4096);
}

void BM_ReadXdata(benchmark::State& state) { Transfer4096(state, 0xC0, 0x25, false); }
void BM_WriteXdata(benchmark::State& state) { Transfer4096(state, 0x40, 0x24, false); }
void BM_ReadSerialFlash(benchmark::State& state) { Transfer4096(state, 0xC0, 0x2E, true); }
void BM_WriteSerialFlash(benchmark::State& state) { Transfer4096(state, 0x40, 0x2F, true); }

BENCHMARK(BM_ReadXdata)->ArgName("log")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteXdata)->ArgName("log")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadSerialFlash)->ArgName("log")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteSerialFlash)->ArgName("log")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
