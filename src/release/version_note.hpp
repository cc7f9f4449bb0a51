// @brief The version a Tamsel executable carries as an ELF note, read without running it.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tamsel::release {

// The text of the note owned by "Tamsel" with type 1 in the section
// ".note.tamsel.version" of a 64-bit little-endian ELF file. The error says
// what the bytes lack.
std::expected<std::string, std::string> read_version_note(std::span<const unsigned char> elf);

// The same, of the executable file `program`.
std::expected<std::string, std::string> read_version_note(const std::filesystem::path& program);

}  // namespace tamsel::release
