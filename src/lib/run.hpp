// @brief The program: assembles the application from its compiled-in configuration and runs it.
#pragma once

namespace tamsel::lib {

// Does not return: the process ends from inside the event loop, with status 0
// after a normal end and 101 after a start-up failure.
[[noreturn]] void run();

}  // namespace tamsel::lib
