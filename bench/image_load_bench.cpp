// Loading an image file: the largest one a loader reads, and a 3 GiB file it refuses. The counter
// peak_rss_growth_mb is how far the process's peak resident size has grown since it started; the
// refusal runs first and grows it by nothing, the largest image is held twice (image and copy).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "flow/MpConfig.h"
#include "platform/kernel/path.h"

namespace {

// The process's peak resident size in KiB (VmHWM).
long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

const long kStartPeakRssKb = PeakRssKb();

// A file of size bytes in a fresh temporary folder (sparse: its bytes are never written), gone
// with the object.
class ImageFile {
public:
    explicit ImageFile(unsigned long long size) {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/unifold-bench-XXXXXX";
        if (!mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a temporary folder");
        folder_ = pattern;
        const std::string file = folder_ + "/image.kfw";
        std::ofstream(file, std::ios::binary).close();
        if (truncate(file.c_str(), static_cast<off_t>(size)) != 0) {
            throw std::runtime_error("cannot size the image file");
        }
        path = Path_FromHost(file).c_str();
    }
    ~ImageFile() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    CString path;

private:
    std::string folder_;
};

void Load(benchmark::State& state, unsigned long long size, bool loads) {
    ImageFile file(size);
    for (auto _ : state) {
        CMpConfig record;
        record.SetImagePath(file.path);
        if ((record.LoadFwFile() != 0) != loads) state.SkipWithError("unexpected load result");
        benchmark::DoNotOptimize(record.m_pFileImage);
    }
    state.counters["peak_rss_growth_mb"] =
        static_cast<double>(PeakRssKb() - kStartPeakRssKb) / 1024;
}

void BM_LoadLargestImage(benchmark::State& state) { Load(state, MAX_IMAGE_FILE_SIZE, true); }
void BM_Refuse3GiBFile(benchmark::State& state) { Load(state, 3ULL << 30, false); }

BENCHMARK(BM_Refuse3GiBFile);
BENCHMARK(BM_LoadLargestImage);

}  // namespace

BENCHMARK_MAIN();
