// @brief The program inside a release: the version it carries and the machine it runs on, read without running it.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "updater/error/update_error.hpp"

namespace tamsel::updater {

struct ProgramInfo {
    std::string version;  // the text of its version note
    std::string arch;     // the architecture word it was built for: "x86_64", "aarch64", or "ELF machine N"
};

// Reads a 64-bit little-endian executable: its machine, and the text of the
// note owned by "Tamsel" with type 1 in its section ".note.tamsel.version".
// The error says what the bytes are instead.
std::expected<ProgramInfo, std::string> read_program(std::span<const unsigned char> executable);

// A release's program may replace the running one only when it is the
// announced version (build metadata included) built for `arch`; anything
// else, a script among them, is refused with what it is instead.
std::expected<void, UpdateError> check_program(const std::filesystem::path& program, std::string_view announced,
                                               std::string_view arch);

}  // namespace tamsel::updater
