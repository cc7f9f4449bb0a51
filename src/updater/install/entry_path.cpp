/*
 * Checks archive entry paths and symbolic-link targets. EntryPathRule::check splits a path at '/'
 * and drops empty and "." parts. It refuses an absolute path or any "..", and remembers the first
 * entry's top folder so that a later entry with a different top is refused. link_stays_inside
 * walks the link's folder and then its target, counting depth, and fails as soon as the count goes
 * below zero.
 */
#include "updater/install/entry_path.hpp"

#include <fmt/format.h>

namespace tamsel::updater {
UpdateError refused_entry(std::string_view path, std::string_view why) {
    return UpdateError::io(fmt::format("refusing archive entry {}: {}", path, why),
                           std::make_error_code(std::errc::invalid_argument));
}

std::expected<EntryPath, UpdateError> EntryPathRule::check(std::string_view path) {
    if (path.starts_with('/')) return std::unexpected(refused_entry(path, "absolute path"));
    EntryPath entry;
    // The `<=` also reads the part after the last '/', even when it is empty. "app/bin/" gives the
    // top "app" and below {"bin"}. "./" gives an empty top.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") return std::unexpected(refused_entry(path, "\"..\" component"));
        if (!part.empty() && part != ".") {
            if (entry.top.empty()) {
                entry.top = part;
            } else {
                entry.below.emplace_back(part);
            }
        }
        start = end + 1;
    }
    // A root entry with no top folder neither sets the remembered top nor is tested against it.
    if (entry.top.empty()) return entry;
    if (top_.empty()) top_ = entry.top;
    if (entry.top != top_) {
        return std::unexpected(UpdateError::incomplete_release(
            fmt::format("the archive holds two top folders, `{}` and `{}`", top_, entry.top)));
    }
    return entry;
}

bool link_stays_inside(std::string_view link, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    // The depth below the directory, from the folder that holds the link.
    std::ptrdiff_t depth = 0;
    // The link's folder (everything before its last '/', empty for a link at the top) and the
    // target are walked as one path. A link "a/b/l" with the target "../../x" goes to depth 2,
    // then 1, 0 and 1, and is kept. The target "../../../x" drops below 0 and is refused.
    for (std::string_view path : {link.substr(0, link.rfind('/') == std::string_view::npos ? 0 : link.rfind('/')),
                                  target}) {
        for (std::size_t start = 0; start <= path.size();) {
            std::size_t end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            const std::string_view part = path.substr(start, end - start);
            if (part == "..") {
                if (--depth < 0) return false;
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
            start = end + 1;
        }
    }
    return true;
}

}  // namespace tamsel::updater
