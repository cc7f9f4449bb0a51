#include "log/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tamsel::log {
namespace {

Level level_from_environment() {
    const char* value = std::getenv("TAMSEL_LOG");
    const std::string_view name = value != nullptr ? value : "";
    if (name == "error") return Level::error;
    if (name == "warn") return Level::warn;
    if (name == "debug") return Level::debug;
    return Level::off;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::error: return "error";
        case Level::warn: return "warn";
        case Level::info: return "info";
        case Level::debug: return "debug";
        case Level::trace: return "trace";
        case Level::off: break;
    }
    return "";
}

}  // namespace

Level max_level() {
    static const Level level = level_from_environment();
    return level;
}

void write(Level level, std::string_view message) {
    // One call per line, so lines of several threads do not interleave; a
    // line break inside a path or a server's text stays inside the line.
    std::string line = fmt::format("tamsel {}: ", level_name(level));
    for (char c : message) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line.push_back(c);
        }
    }
    line.push_back('\n');
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tamsel::log
