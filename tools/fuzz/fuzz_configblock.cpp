// libFuzzer entry for the configuration-block reader and writer. Build with clang, e.g.
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//       tools/fuzz/fuzz_configblock.cpp configblock/*.cpp -o fuzz_configblock
// from the source root, and run ./fuzz_configblock [corpus folder].
#include <cstdlib>

#include "tools/fuzz/ConfigBlockFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!configblock_fuzz::CheckInput(data, size))
        std::abort();
    return 0;
}
