// @brief The program: assembles the application from its compiled-in configuration and runs it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "config/context.hpp"

namespace tamsel::lib {

inline constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

// Builds the application context with `build` on a thread of its own with a
// stack of `stack_size`, whatever the platform gives its main thread, and
// waits for it. A thread that cannot be created, or a build that fails or
// throws, ends the process with status 101 and the message that says which.
config::AppContext build_context_on_thread(
    const std::function<std::expected<config::AppContext, std::string>()>& build,
    std::size_t stack_size = context_thread_stack);

// Does not return: the process ends from inside the event loop, with status 0
// after a normal end and 101 after a start-up failure.
[[noreturn]] void run();

}  // namespace tamsel::lib
