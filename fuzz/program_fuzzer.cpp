// A release's program is read for its machine and version note without
// running it: no bytes make the reader crash or read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "updater/install/program.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto program = tamsel::updater::read_program({data, size});
    if (!program && program.error().empty()) std::abort();
    return 0;
}
