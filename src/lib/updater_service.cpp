#include "lib/updater_service.hpp"

namespace tamsel::lib {

std::expected<void, std::string> UpdaterService::initialize(shell::App&) { return {}; }

}  // namespace tamsel::lib
