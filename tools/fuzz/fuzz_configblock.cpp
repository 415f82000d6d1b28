// libFuzzer entry for the configuration-block reader, writer and container. The build makes it
// with clang when clang is there (build/fuzz_configblock, see tools/fuzz/CMakeLists.txt; the
// test configblock_fuzz runs it for a bounded number of inputs); run
// ./fuzz_configblock [corpus folder] for an open-ended search.
#include <cstdlib>

#include "tools/fuzz/ConfigBlockFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!configblock_fuzz::CheckInput(data, size))
        std::abort();
    return 0;
}
