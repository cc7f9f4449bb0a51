/*
 * Process helpers for Linux: the command line and starting environment are read back from
 * /proc/self, programs are found on PATH, and children are started with posix_spawn and the
 * current environment, never through a shell. A child runs either with all streams on /dev/null or
 * with standard output and error captured in temporary files that are read back after waitpid
 * reports its end. replace_process swaps in another program with execv, and exit_process flushes C
 * stdio before _exit.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/process.hpp"
#include "platform/unique_handle.hpp"

extern char** environ;

namespace tamsel::platform {

void exit_process(int status) {
    (void)std::fflush(nullptr);
    _exit(status);
}

void fail_startup(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    // Startup failures always end with status 101.
    exit_process(101);
}

namespace {

// The strings of a /proc/self file that lists them each ended by a NUL.
std::vector<std::string> nul_separated(const char* path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as empty and yields no strings.
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> strings;
    std::size_t start = 0;
    // Each NUL ends a string and a final string without one is kept; "a\0\0b" gives "a", "" and
    // "b".
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        strings.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return strings;
}

}  // namespace

std::vector<std::string> process_arguments() { return nul_separated("/proc/self/cmdline"); }

std::optional<std::string> started_with_variable(std::string_view name) {
    for (const std::string& entry : nul_separated("/proc/self/environ")) {
        // The name must be followed directly by '='; with name HOME, "HOMEDIR=x" is rejected, and
        // "HOME=" yields an empty value.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    // With PATH unset a fixed list is searched; empty entries are skipped rather than read as the
    // current directory.
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        std::size_t end = dirs.find(':');
        std::string_view dir = dirs.substr(0, end);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            // The first entry where access with the real ids grants execute permission wins.
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(end + 1);
    }
}

std::optional<std::filesystem::path> elevation_program() { return find_on_path("pkexec"); }

namespace {

// What exec and spawn take: the arguments, then a null pointer.
std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers point into `argv`'s strings and stay valid only while `argv` lives unchanged;
    // the exec interface takes char*.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

// Starts `argv` with the given actions; `directory` empty keeps ours.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions,
                                        const std::filesystem::path& directory) {
    // An empty argv is refused before args[0] is read.
    if (argv.empty()) return std::unexpected(std::string("no command to run"));
    std::vector<char*> args = argument_vector(argv);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = 0;
    // args[0] is used as a path with no PATH search, and failure comes back as an error number
    // rather than through errno.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    if (spawned != 0) return std::unexpected(fmt::format("could not run {}: {}", argv[0], std::strerror(spawned)));
    return pid;
}

std::expected<int, std::string> wait_for(pid_t pid, const std::string& name) {
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected(fmt::format("could not wait for {}: {}", name, std::strerror(errno)));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by a signal is a failure naming the signal number.
    return std::unexpected(fmt::format("{} ended by signal {}", name, WTERMSIG(status)));
}

using Actions = UniqueHandle<posix_spawn_file_actions_t*, posix_spawn_file_actions_destroy>;

}  // namespace

std::string replace_process(const std::vector<std::string>& argv) {
    if (argv.empty()) return "nothing to run";
    std::vector<char*> pointers = argument_vector(argv);
    ::execv(pointers[0], pointers.data());
    return fmt::format("could not start {}: {}", argv[0], std::strerror(errno));
}

std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions are destroyed on every return path.
    Actions owned(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        // In the child, standard input is opened read-only and output and error write-only on
        // /dev/null.
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    auto pid = spawn(argv, actions, {});
    if (!pid) return std::unexpected(pid.error());
    return wait_for(*pid, argv[0]);
}

std::expected<Finished, std::string> run_and_read(const std::vector<std::string>& argv,
                                                  const std::filesystem::path& directory) {
    // Both streams go to files of their own, so neither can fill a pipe while the other is read.
    std::FILE* output = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    UniqueHandle<std::FILE*, std::fclose> owned_output(output), owned_errors(errors);
    // Checked after both are wrapped, so a file that did open is still closed.
    if (output == nullptr || errors == nullptr) return std::unexpected(std::string("no temporary file for output"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    Actions owned(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child's standard output and error become the two temporary files.
    posix_spawn_file_actions_adddup2(&actions, fileno(output), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors), 2);
    auto pid = spawn(argv, actions, directory);
    if (!pid) return std::unexpected(pid.error());
    auto status = wait_for(*pid, argv[0]);
    if (!status) return std::unexpected(status.error());
    auto read_all = [](std::FILE* file) -> std::optional<std::string> {
        // The child's writes moved the shared file offset, so reading starts again from the
        // beginning.
        if (std::fseek(file, 0, SEEK_SET) != 0) return std::nullopt;
        std::string text;
        char block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
        // ferror separates a read failure from the normal end of file that stops the loop.
        if (std::ferror(file) != 0) return std::nullopt;
        return text;
    };
    auto written = read_all(output), reported = read_all(errors);
    if (!written || !reported) return std::unexpected(fmt::format("cannot read back what {} wrote", argv[0]));
    return Finished{*status, std::move(*written), std::move(*reported)};
}

}  // namespace tamsel::platform
