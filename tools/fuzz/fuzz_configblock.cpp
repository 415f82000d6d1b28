// libFuzzer entry for the configuration-block items and container, and for the flow layer that
// reads, rewrites and splits images (readers, serial-number writer, OTP layouts). The build makes it
// with clang when clang is there (build/fuzz_configblock, see tools/fuzz/CMakeLists.txt; the
// test configblock_fuzz runs it for a bounded number of inputs from the seeds the build makes in
// build/tools/fuzz/seeds); run ./fuzz_configblock CORPUS_FOLDER
// -seed_inputs=@tools/fuzz/seeds/seeds.txt in build/ for an open-ended search.
#include <cstdlib>

#include "tools/fuzz/ConfigBlockFuzz.h"
#include "tools/fuzz/ConfigInfoFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!configblock_fuzz::CheckInput(data, size) || !configinfo_fuzz::CheckImage(data, size))
        std::abort();
    return 0;
}
