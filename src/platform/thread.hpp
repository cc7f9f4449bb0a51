// @brief Running work on a named thread with a given stack size, and waiting for it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <thread>

namespace tamsel::platform {

// Runs `work` on a new thread and waits for it to end. Fails only when the
// thread cannot be created; the error is the system's.
std::expected<void, std::string> run_on_thread(const char* name, std::size_t stack_size, std::function<void()> work);

// Names `thread`, as process listings show it (15 bytes at most).
void name_thread(std::thread& thread, const char* name);

}  // namespace tamsel::platform
