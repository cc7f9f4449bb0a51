// @brief The program's own small files: versioned JSON documents, read leniently and written whole.
#pragma once

#include <filesystem>
#include <optional>

#include "json/json_reader.hpp"

namespace tamsel::json {

// The document's "data" when `path` holds {"version": version, "data": ...}.
// An absent file gives nothing; a corrupt one, one of another version, or one
// that is not the user's alone (platform::read_own_file) gives nothing too,
// with a debug line, and is written anew at the next write.
std::optional<Json> read_state_file(const std::filesystem::path& path, int version);

// Replaces `path` with {"version": version, "data": data}, for the user
// alone (the file 0600 in a directory 0700); a failure goes to the
// diagnostics only, as nothing here is worth stopping the user for.
void write_state_file(const std::filesystem::path& path, int version, const Json& data);

}  // namespace tamsel::json
