/*
 * Wraps the program's own state as {"version": n, "data": ...}: a read yields the data only for a
 * readable file of the expected version, and every problem is logged instead of raised.
 */
#include "json/state_file.hpp"

#include "log/log.hpp"
#include "platform/files.hpp"

namespace tamsel::json {

// Far beyond what the window keeps; a larger file is not read.
constexpr std::size_t state_file_limit = 4 << 20;

std::optional<Json> read_state_file(const std::filesystem::path& path, int version) {
    std::error_code error;
    // symlink_status does not follow links, so a link, even a dangling one, counts as present and
    // goes on to read_own_file; an error while looking reads as absent.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;  // not written yet
    auto text = platform::read_own_file(path, state_file_limit);
    if (!text) {
        log::debug("ignoring {}", text.error());
        return std::nullopt;
    }
    auto document = parse(*text);
    if (!document) {
        log::debug("ignoring {}: {}", path.string(), document.error());
        return std::nullopt;
    }
    const Json& value = document->value;
    // value() gives null for a missing "version", and null never equals the number, so an
    // unversioned file is refused like one of another version.
    if (!value.is_object() || value.value("version", Json()) != version || !value.contains("data")) {
        log::debug("ignoring {}: not version {} of this file", path.string(), version);
        return std::nullopt;
    }
    return value["data"];
}

void write_state_file(const std::filesystem::path& path, int version, const Json& data) {
    const Json document = {{"version", version}, {"data", data}};
    // The directory is made first and the file saved only if that worked; either failure's text
    // ends up in the one error line.
    auto written = platform::make_private_directory(path.parent_path());
    if (written) written = platform::save_file(path, document.dump() + "\n", 0600);
    if (!written) log::error("cannot save {}: {}", path.string(), written.error());
}

}  // namespace tamsel::json
