// Real local HTTP(S) servers for tests, answering as a JSON script says, and
// the certificates they present.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

// Declared by hand for posix_spawnp below, which hands the test's own environment, with whatever
// variables a suite has set, to the server process.
extern char** environ;

namespace tamsel::fakes {

// TAMSEL_TEST_SUPPORT_DIR is a macro the build must define; the scripts run below are looked up in
// it.
inline std::string support_dir() { return TAMSEL_TEST_SUPPORT_DIR; }

// A certificate authority and certificates made by openssl for this test run.
class Certificates {
public:
    // Runs make_certificates.sh through the shell with the scratch directory, single-quoted, as
    // its argument. Any nonzero exit aborts the whole test program, since no HTTPS test can run
    // without the files.
    Certificates() {
        std::string command = support_dir() + "/make_certificates.sh '" + dir_.path().string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
    }
    // Only joins the name to the directory and does not check that the file exists; e.g.
    // file("ca.pem") gives <dir>/ca.pem.
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

private:
    tamsel::platform::TemporaryDirectory dir_ = tamsel::fakes::scratch_directory();
};

// A test suite whose HTTP clients trust the certificates made for it.
class WithTestCertificates : public ::testing::Test {
protected:
    // Makes the certificates once per suite and points SSL_CERT_FILE at the authority, so clients
    // that read that variable accept the servers' certificates. TearDownTestSuite undoes both
    // steps.
    static void SetUpTestSuite() {
        certificates = new Certificates();
        setenv("SSL_CERT_FILE", certificates->file("ca.pem").c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("SSL_CERT_FILE");
        delete certificates;
        certificates = nullptr;
    }
    // Owned through this raw pointer; it is non-null only between SetUpTestSuite and
    // TearDownTestSuite, and tests pass it to ScriptedServer.
    static inline Certificates* certificates = nullptr;
};

class ScriptedServer {
public:
    // `certificate` is a base name in `certificates` ("server", "other",
    // "untrusted"), or empty for plain HTTP.
    explicit ScriptedServer(const Certificates* certificates = nullptr, const std::string& certificate = "server") {
        // The script file is written, as an empty object, before the server is started with its
        // path; tests replace it later through script().
        script(nlohmann::json::object());
        std::vector<std::string> args = {"python3",  support_dir() + "/scripted_server.py",
                                         "--script", (dir_ / "script.json").string(),
                                         "--record", (dir_ / "record.jsonl").string()};
        if (certificates != nullptr) {
            scheme_ = "https";
            args.insert(args.end(), {"--cert", certificates->file(certificate + ".pem"), "--key",
                                     certificates->file(certificate + ".key")});
        }
        // The server's stdout goes into this pipe, and its first line, "listening on <port>", is
        // how the port is learned.
        int out[2];
        if (pipe(out) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child drops the read end, so only the parent reads the pipe.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawnp looks python3 up on PATH; argv points into args, which outlives the call.
        if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, fgets sees end of file, and the constructor aborts,
        // if the server exits before writing its line.
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        char line[128] = {};
        // Blocks until the first line arrives, so the server is listening by the time the
        // constructor returns.
        if (fgets(line, sizeof line, stream) == nullptr) std::abort();
        fclose(stream);
        // Skips the 13-character prefix and reads the digits after it; e.g. "listening on 40123\n"
        // gives 40123, and a line with no digits there gives 0.
        port_ = std::atoi(line + std::string_view("listening on ").size());
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    // SIGKILL ends the server at once; waitpid then reaps it so no zombie is left.
    ~ScriptedServer() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    // Overwrites the whole script, so a test can give the same server new answers between checks.
    void script(const nlohmann::json& json) { std::ofstream(dir_ / "script.json") << json.dump(); }

    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return (scheme_ + "://") + host + ":" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

    // Each line of record.jsonl is parsed as one request object, in file order; a file that does
    // not exist yet yields an empty list.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir_ / "record.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        // Each record's "path" field is converted to a string, so a record without one makes the
        // conversion throw.
        for (const auto& request : requests()) out.push_back(request["path"]);
        return out;
    }

private:
    tamsel::platform::TemporaryDirectory dir_ = tamsel::fakes::scratch_directory();
    pid_t pid_ = 0;
    int port_ = 0;
    std::string scheme_ = "http";
};

// A port on loopback that nothing listens on.
inline int closed_port() {
    // Plain HTTP is enough here, because only the port this server was given is wanted.
    ScriptedServer server;
    return server.port();  // the server is gone once this returns
}

}  // namespace tamsel::fakes
