// The release tool reads a program's version from its ELF note without
// running it: no bytes make the reader crash or read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "release/version_note.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto version = tamsel::release::read_version_note({data, size});
    if (!version && version.error().empty()) std::abort();
    return 0;
}
