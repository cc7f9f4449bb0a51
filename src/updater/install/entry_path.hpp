// @brief The one rule for the entry paths of a release archive: relative, without "..", all below one top folder.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "updater/error/update_error.hpp"

namespace tamsel::updater {

// An entry's path: its top folder and the components below it.
struct EntryPath {
    std::string top;  // empty for the archive's own root ("./")
    std::vector<std::string> below;
};

// The error for an entry that an archive may not hold, naming it.
UpdateError refused_entry(std::string_view path, std::string_view why);

// Applied to every entry of an archive in order, by the installer and by the
// release tool alike, so that the two never disagree about an archive.
class EntryPathRule {
public:
    // Splits `path` at its top folder ("." and empty components dropped).
    // Refuses an absolute path or a ".." component, which could leave the
    // destination, and a top folder other than the first entry's, whose
    // files would be merged over the first's.
    std::expected<EntryPath, UpdateError> check(std::string_view path);

    // The first entry's top folder; empty before any.
    const std::string& top() const { return top_; }

private:
    std::string top_;
};

// Whether a symbolic link at `link` (relative to the application directory)
// whose target is `target` leads to a place inside that directory, as
// written: a relative target that does not climb above it. What the release
// tool packs keeps its links as links, and only such links.
bool link_stays_inside(std::string_view link, std::string_view target);

}  // namespace tamsel::updater
