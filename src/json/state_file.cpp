#include "json/state_file.hpp"

#include "log/log.hpp"
#include "platform/files.hpp"

namespace tamsel::json {

// Far beyond what the window keeps; a larger file is not read.
constexpr std::uintmax_t state_file_limit = 4 << 20;

std::optional<Json> read_state_file(const std::filesystem::path& path, int version) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;  // not written yet
    if (size > state_file_limit) {
        log::debug("ignoring {}: larger than {} bytes", path.string(), state_file_limit);
        return std::nullopt;
    }
    auto text = platform::read_file(path);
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
    if (!value.is_object() || value.value("version", Json()) != version || !value.contains("data")) {
        log::debug("ignoring {}: not version {} of this file", path.string(), version);
        return std::nullopt;
    }
    return value["data"];
}

void write_state_file(const std::filesystem::path& path, int version, const Json& data) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const Json document = {{"version", version}, {"data", data}};
    if (auto written = platform::replace_file(path, document.dump() + "\n", 0600); !written) {
        log::error("cannot save {}: {}", path.string(), written.error());
    }
}

}  // namespace tamsel::json
