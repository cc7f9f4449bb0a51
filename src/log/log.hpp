// @brief Diagnostic records. The program installs no sink and leaves the level at
// off, so a record costs one comparison against a constant and is never formatted.
#pragma once

#include <fmt/format.h>

namespace tamsel::log {

enum class Level { off, error, warn, info, debug, trace };

inline constexpr Level max_level = Level::off;

template <typename... Args>
inline void record(Level level, fmt::format_string<Args...> format, Args&&... args) {
    if constexpr (max_level != Level::off) {
        if (level <= max_level) fmt::print(stderr, "[tamsel] {}\n", fmt::format(format, std::forward<Args>(args)...));
    } else {
        (void)level;
        (void)format;
        ((void)args, ...);
    }
}

template <typename... Args>
inline void error(fmt::format_string<Args...> format, Args&&... args) {
    record(Level::error, format, std::forward<Args>(args)...);
}
template <typename... Args>
inline void warn(fmt::format_string<Args...> format, Args&&... args) {
    record(Level::warn, format, std::forward<Args>(args)...);
}
template <typename... Args>
inline void debug(fmt::format_string<Args...> format, Args&&... args) {
    record(Level::debug, format, std::forward<Args>(args)...);
}

}  // namespace tamsel::log
