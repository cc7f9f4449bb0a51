// @brief The program's own small files: versioned JSON documents, read leniently and written whole.
#pragma once

#include <filesystem>
#include <optional>

#include "json/json_reader.hpp"

namespace tamsel::json {

// The document's "data" when `path` holds {"version": version, "data": ...}.
// An absent file gives nothing; a corrupt one, or one of another version,
// gives nothing too, with a debug line, and is rewritten at the next write.
std::optional<Json> read_state_file(const std::filesystem::path& path, int version);

// Replaces `path` with {"version": version, "data": data}; a failure goes to
// the diagnostics only, as nothing here is worth stopping the user for.
void write_state_file(const std::filesystem::path& path, int version, const Json& data);

}  // namespace tamsel::json
