// A server's Retry-After value, however odd, never crashes the check and
// never asks it to wait less than nothing or longer than the longest wait.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/check/check_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel::updater;
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    if (auto wait = retry_after(value, 1'700'000'000)) {
        if (wait->count() < 0 || *wait > CheckState::longest_wait) std::abort();
    }
    return 0;
}
