/*
 * Locates a named tool on the path, runs it with the caller's arguments in a directory, and
 * returns its standard output or an error in the tool's own words.
 */
#include "release/run_tool.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

namespace tamsel::release {

std::expected<std::string, std::string> run_tool(std::string_view name, std::vector<std::string> arguments,
                                                 const std::filesystem::path& directory, std::string_view hint) {
    auto program = platform::find_on_path(name);
    // The hint is appended directly after "installed", so it carries its own leading space or
    // punctuation.
    if (!program) return std::unexpected(fmt::format("{} is not installed{}", name, hint));
    // The tool's full path becomes the first argument, ahead of the caller's arguments.
    arguments.insert(arguments.begin(), program->string());
    auto finished = platform::run_and_read(arguments, directory);
    if (!finished) return std::unexpected(finished.error());
    if (finished->status != 0) return std::unexpected(fmt::format("{} failed: {}", name, finished->errors));
    return std::move(finished->output);
}

}  // namespace tamsel::release
