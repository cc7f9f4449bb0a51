/*
 * Runs work on a new pthread with a chosen stack size and name, then blocks until it ends, so the
 * caller gets the larger stack without running concurrently.
 */
#include <pthread.h>

#include <cstring>

#include "platform/thread.hpp"

namespace tamsel::platform {

std::expected<void, std::string> run_on_thread(const char* name, std::size_t stack_size, std::function<void()> work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int status = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (status == 0) {
        status = pthread_create(
            &thread, &attributes,
            +[](void* data) -> void* {
                (*static_cast<std::function<void()>*>(data))();
                return nullptr;
            },
            &work);
    }
    pthread_attr_destroy(&attributes);
    if (status != 0) return std::unexpected(std::string(std::strerror(status)));
    // The name is set after the thread starts and its result is ignored.
    pthread_setname_np(thread, name);
    pthread_join(thread, nullptr);
    return {};
}

void name_thread(std::thread& thread, const char* name) { pthread_setname_np(thread.native_handle(), name); }

}  // namespace tamsel::platform
