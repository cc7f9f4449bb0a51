// @brief One owner for every C handle: a value, the function that releases it, and the value that means none.
#pragma once

#include <utility>

namespace tamsel::platform {

// UniqueHandle<CURL*, curl_easy_cleanup>, UniqueHandle<int, ::close, -1>: moves
// ownership, never copies it, and releases the handle once.
template <typename T, auto release_function, T none = T{}>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(T value) : value_(value) {}
    UniqueHandle(UniqueHandle&& other) noexcept : value_(std::exchange(other.value_, none)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(std::exchange(other.value_, none));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != none; }

    // Gives up ownership without releasing.
    T release() { return std::exchange(value_, none); }
    void reset(T value = none) {
        if (value_ != none) (void)release_function(value_);
        value_ = value;
    }

private:
    T value_ = none;
};

}  // namespace tamsel::platform
