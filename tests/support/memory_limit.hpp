// Runs a piece of a test in a child process whose address space is limited,
// so that taking memory without bound ends in an error, or kills the child,
// never the test program.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace tamsel::fakes {

#if defined(__SANITIZE_ADDRESS__)  // GCC
inline constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)  // clang
inline constexpr bool under_address_sanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool under_address_sanitizer = false;
#endif

// The process's address space now, in bytes.
inline std::size_t address_space() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child that may take `headroom` bytes beyond what the
// process uses now; the child's expectations count as the test's. Under
// AddressSanitizer, whose shadow memory no such limit allows, `body` runs
// in the child without it.
inline void expect_within_memory_limit(std::size_t headroom, const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if constexpr (!under_address_sanitizer) {
            const rlimit limit{address_space() + headroom, address_space() + headroom};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's expectations failed (its output is above)";
}

}  // namespace tamsel::fakes
