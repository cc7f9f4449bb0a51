// A scratch directory for one test: the platform's own owner, which removes
// it with everything in it; a test that cannot have one stops.
#pragma once

#include <cstdlib>

#include "platform/files.hpp"

namespace tamsel::fakes {

inline platform::TemporaryDirectory scratch_directory() {
    auto made = platform::TemporaryDirectory::create("tamsel-test-");
    if (!made) std::abort();
    return std::move(*made);
}

}  // namespace tamsel::fakes
