// @brief Runs one of the system's tools for the release tool, and says what went wrong in its terms.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::release {

// Runs the tool `name`, found on the path, with `arguments` in `directory`
// (the current one when empty), and yields what it wrote to standard output.
// Its errors: "<name> is not installed<hint>", and "<name> failed: <what it
// wrote to standard error>".
std::expected<std::string, std::string> run_tool(std::string_view name, std::vector<std::string> arguments,
                                                 const std::filesystem::path& directory, std::string_view hint = "");

}  // namespace tamsel::release
