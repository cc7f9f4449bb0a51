// @brief Diagnostic records, written to standard error only when TAMSEL_LOG asks for them.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace tamsel::log {

enum class Level { off, error, warn, info, debug, trace };

// The level TAMSEL_LOG names ("error", "warn" or "debug"), read once when the
// process starts; off when it is unset or names none of them.
Level max_level();

// Writes one line to standard error.
void write(Level level, std::string_view message);

template <typename... Args>
inline void record(Level level, fmt::format_string<Args...> format, Args&&... args) {
    // Off by default: a record then costs one comparison and is never formatted.
    if (level > max_level()) return;
    write(level, fmt::format(format, std::forward<Args>(args)...));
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
