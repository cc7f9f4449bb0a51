// Applying a delta never crashes, never reads outside the base or its own
// streams, and never makes more than the size it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "updater/install/delta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<unsigned char> base = [] {
        std::vector<unsigned char> bytes(4096);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 7));
        return bytes;
    }();
    // The size the signature would give: what the delta states, within reach.
    std::uint64_t stated = 0;
    for (std::size_t i = 0; i < 8 && 8 + i < size; ++i) stated |= std::uint64_t{data[8 + i]} << (8 * i);
    const std::uint64_t tree_size = stated % (1 << 20);
    auto tree = tamsel::updater::apply_delta(base, {data, size}, tree_size);
    if (tree && tree->size() != tree_size) std::abort();
    return 0;
}
