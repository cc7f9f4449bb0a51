// @brief Processes: the program's own arguments, ending it, and running other programs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

// Ends the process at once with `status`; threads still running are not waited for.
[[noreturn]] void exit_process(int status);

// Replaces this process by `argv` (argv[0] a path), keeping its environment
// and its process id; returns only with why that failed.
std::string replace_process(const std::vector<std::string>& argv);

// Writes `message` and a newline to standard error, then ends the process with status 101.
[[noreturn]] void fail_startup(std::string_view message);

// The process's command line as the system recorded it, the program's path first.
std::vector<std::string> process_arguments();

// An environment variable as the process was started with it, whatever the
// libraries loaded before main took out of the environment since.
std::optional<std::string> started_with_variable(std::string_view name);

std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The program that runs a command as the administrator after asking the
// user (pkexec here), when it is installed.
std::optional<std::filesystem::path> elevation_program();

// Runs `argv` (argv[0] a path) with its standard streams on the null device,
// without a shell, and waits for it. Yields the exit status.
std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv);

struct Finished {
    int status = 0;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// The same in `directory`, with what the program writes to its standard
// output and error.
std::expected<Finished, std::string> run_and_read(const std::vector<std::string>& argv,
                                                  const std::filesystem::path& directory);

}  // namespace tamsel::platform
