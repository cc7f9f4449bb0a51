// @brief Staged rollouts: the install's own random number, and whether it is among the share a release is offered to.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel::updater {

// The install's random 64-bit number, kept in "install-id" in
// `data_directory` (for the owner alone) and made the first time it is
// needed. It never leaves the machine.
std::expected<std::uint64_t, std::string> install_id(const std::filesystem::path& data_directory);

// Whether the install is among the `percent` of installs that `version` is
// offered to: BLAKE2b of its number and the version, taken modulo 100, below
// the share. The version is part of it, so each release starts with another
// first share.
bool in_rollout(std::uint64_t install_id, std::string_view version, int percent);

}  // namespace tamsel::updater
