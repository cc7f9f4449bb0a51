#include "lib/background_update.hpp"

namespace tamsel::lib {

void update_in_background(shell::AppHandle) {}

}  // namespace tamsel::lib
