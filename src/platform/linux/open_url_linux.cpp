/*
 * Opens a URL with the desktop's default handler: the platform's command is resolved on PATH and
 * run with its streams on the null device, and a missing program, a failed run or a nonzero exit
 * becomes a message.
 */
#include <fmt/format.h>

#include "platform/open_url.hpp"
#include "platform/process.hpp"

namespace tamsel::platform {

std::expected<void, std::string> open_with_default_app(std::string_view url) {
    auto command = open_command(url, OpenPlatform::linux);
    auto program = find_on_path(command[0]);
    if (!program) return std::unexpected(fmt::format("{} was not found on PATH", command[0]));
    command[0] = program->string();
    auto status = run_and_wait(command);
    if (!status) return std::unexpected(status.error());
    if (*status != 0) return std::unexpected(fmt::format("{} exited with status {}", command[0], *status));
    return {};
}

}  // namespace tamsel::platform
