// tamsel-release: makes releases that the program accepts, and checks published ones with the program's own code.
#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "build_info.hpp"
#include "config/config.hpp"
#include "config/embedded.hpp"
#include "platform/files.hpp"
#include "release/apt_repo.hpp"
#include "release/check_command.hpp"
#include "release/deb.hpp"
#include "release/delta_command.hpp"
#include "release/keys.hpp"
#include "release/manifest_command.hpp"
#include "release/pack.hpp"
#include "release/sign.hpp"
#include "updater/trust/base64.hpp"
#include "updater/check/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tamsel;

// Printed to standard error, with exit status 2, for an unknown command or for an option that
// lacks its value.
constexpr std::string_view usage = R"(usage:
  tamsel-release pack APP_DIR [-o ARCHIVE] [--top NAME]
      Packs an application directory (what `cmake --install` lays out) into a
      release archive; times come from SOURCE_DATE_EPOCH when it is set.
  tamsel-release sign ARCHIVE -s SECRET_KEY [-o SIGNATURE]
      Signs it; the trusted comment names the version of the program inside.
  tamsel-release keygen -s SECRET_KEY -p PUBLIC_KEY [--no-password] [--force]
      Makes a key pair in minisign's formats and prints the public key as the
      configuration's `pubkey` takes it.
  tamsel-release manifest MANIFEST --url URL --signature SIGNATURE [--platform KEY]
                          [--notes TEXT] [--pub-date DATE] [--version VERSION] [--allow-downgrade]
                          [--rollout PERCENT] [--delta DELTA=URL]...
      Writes the release manifest, or adds a platform to the release it announces;
      --rollout offers it to that share of installs, --delta lists a delta made
      by `delta` (its .sig beside it) under the version it applies to.
  tamsel-release delta FROM_ARCHIVE TO_ARCHIVE -s SECRET_KEY [--platform KEY]
      Makes the delta from one release to the next beside TO_ARCHIVE, and the
      signature of the delta file, which binds both versions, the platform and
      both trees' digests.
  tamsel-release check [--config DOCUMENT] [--running VERSION] [--target OS-ARCH] [--installed APP_DIR]
      Does what the program does with the published release, one line per step;
      with the running release's application directory, its delta too.
  tamsel-release deb APP_DIR [-o PACKAGE] [--config DOCUMENT] [--apt-source URL --apt-key PUBLIC_KEY]
      Makes a Debian package of an application directory for a system-wide
      install that the package manager updates; times from SOURCE_DATE_EPOCH.
      With the address of an apt repository and its armored public key, the
      package's first installation sets up its updates from there.
  tamsel-release apt-repo DIR PACKAGE... --key GPG_KEY
      Makes or extends a flat apt repository in DIR (apt-ftparchive) with the
      packages, signs it with the gpg key (InRelease, Release.gpg) and exports
      the public key beside it; upload DIR as static files.
Passwords come from the terminal, or from standard input when it is not one.
)";

// Positional arguments and --options with values; flags have none.
struct Arguments {
    // Arguments that do not start with '-' are kept in order. Options listed as a command's flags
    // get one empty value each, and other options get the argument that follows them.
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>, std::less<>> options;  // each value, in order

    // The option's last value.
    std::optional<std::string> get(std::string_view name) const {
        // A repeated "-o a -o b" yields "b", and a flag yields an empty string.
        auto it = options.find(name);
        return it == options.end() ? std::nullopt : std::optional(it->second.back());
    }
    // Every value of a repeatable option such as --delta, in command-line order, or none when the
    // option was not given.
    std::vector<std::string> all(std::string_view name) const {
        auto it = options.find(name);
        return it == options.end() ? std::vector<std::string>{} : it->second;
    }
    // Only tells whether the option appeared; it is used for flags and to check required options
    // before get is dereferenced.
    bool has(std::string_view name) const { return options.contains(name); }
};

// Starts at argv[2] because argv[1] names the command. An option that is not a flag takes the next
// argument as its value even if that argument also begins with '-'. An option given last with no
// value makes the whole parse fail.
std::optional<Arguments> parse_arguments(int argc, char** argv, const std::vector<std::string_view>& flags) {
    Arguments out;
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with('-')) {
            out.positional.emplace_back(argument);
        } else if (std::find(flags.begin(), flags.end(), argument) != flags.end()) {
            out.options[std::string(argument)].emplace_back();
        } else if (i + 1 < argc) {
            out.options[std::string(argument)].emplace_back(argv[++i]);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Prints the message, prefixed with the tool's name, to standard error and gives exit status 1,
// which each command returns directly.
int fail(std::string_view message) {
    fmt::print(stderr, "tamsel-release: {}\n", message);
    return 1;
}

// The product name from the embedded configuration, used as the archive's default top directory,
// or "Tamsel" when that configuration does not parse.
std::string product_name() {
    auto config = config::parse_config(config::embedded_data().document);
    return config ? config->product_name : "Tamsel";
}

// The compiled-in configuration, or the document --config names.
std::expected<config::Config, std::string> configuration(const Arguments& args) {
    // A --config file replaces the embedded document entirely rather than being merged with it,
    // and a failure to read it is returned as the error.
    std::string document(config::embedded_data().document);
    if (auto path = args.get("--config")) {
        auto text = platform::read_file(*path);
        if (!text) return std::unexpected(text.error());
        document = std::move(*text);
    }
    return config::parse_config(document);
}

std::optional<std::int64_t> source_date_epoch() {
    // strtoll yields 0 for text that is not a number, so such a value is passed on as time 0
    // rather than treated as absent.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) return std::strtoll(epoch, nullptr, 10);
    return std::nullopt;
}

int pack_command(const Arguments& args) {
    if (args.positional.size() != 1) return fail("pack takes one application directory");
    const std::optional<std::int64_t> time = source_date_epoch();
    const std::string top = args.get("--top").value_or(product_name());
    const fs::path app = args.positional[0];
    auto program = release::application_program(app);
    if (!program) return fail(program.error());
    // Named after what it holds, unless told otherwise.
    const fs::path out = args.get("-o").value_or(
        fmt::format("{}-{}-{}-{}.tar.gz", top, program->version, build_info::os_word, program->arch));
    // With top "Tamsel", version 1.2.0 and arch x86_64, the default output is
    // "Tamsel-1.2.0-<os_word>-x86_64.tar.gz" in the current directory, and pack returns the
    // version it read.
    auto version = release::pack(app, out, top, time);
    if (!version) return fail(version.error());
    fmt::print("{}\nversion {}\n", out.string(), *version);
    return 0;
}

int sign_command(const Arguments& args) {
    if (args.positional.size() != 1 || !args.has("-s")) return fail("sign takes one archive and -s SECRET_KEY");
    const fs::path archive = args.positional[0];
    // The version is read from the archive before the key is unlocked, so a bad archive fails
    // without asking for a password.
    auto version = release::archive_version(archive);
    if (!version) return fail(version.error());
    // The prompt lambda runs only when the key file is scrypt-protected, and the current time
    // becomes the signature's timestamp.
    auto key = release::read_secret_key(*args.get("-s"), [] { return release::read_password("Password: "); });
    if (!key) return fail(key.error());
    auto signature = release::sign_file(archive, *key, *version, std::time(nullptr));
    if (!signature) return fail(signature.error());
    // Without -o, the signature goes beside the archive as "<archive>.sig".
    const fs::path out = args.get("-o").value_or(archive.string() + ".sig");
    if (auto written = platform::replace_file(out, *signature, 0644); !written) return fail(written.error());
    fmt::print("{}\nversion {}\n", out.string(), *version);
    return 0;
}

int keygen_command(const Arguments& args) {
    if (!args.has("-s") || !args.has("-p")) return fail("keygen takes -s SECRET_KEY and -p PUBLIC_KEY");
    const fs::path secret = *args.get("-s"), public_key = *args.get("-p");
    // Refuses when either file exists, so without --force neither file of an existing pair is
    // overwritten.
    if (!args.has("--force") && (fs::exists(secret) || fs::exists(public_key))) {
        return fail("a key file exists already; --force replaces it");
    }
    std::optional<std::string> password;
    if (!args.has("--no-password")) {
        auto first = release::read_password("Password for the new key: ");
        if (!first) return fail(first.error());
        // The password is asked for a second time only on a terminal; from piped input, one line
        // is taken as the password.
        if (::isatty(STDIN_FILENO)) {
            auto again = release::read_password("Password again: ");
            if (!again || *again != *first) return fail("the passwords differ");
        }
        password = std::move(*first);
    }
    auto files = release::generate_key_pair(password);
    if (!files) return fail(files.error());
    // The secret key file is written readable by its owner only (0600) and the public key readable
    // by all (0644).
    if (auto ok = platform::replace_file(secret, files->secret, 0600); !ok) return fail(ok.error());
    if (auto ok = platform::replace_file(public_key, files->public_key, 0644); !ok) return fail(ok.error());
    // Prints the base64 of the whole .pub file text, both lines included.
    fmt::print("{}\n", updater::encode_base64(files->public_key));
    return 0;
}

int manifest_command(const Arguments& args) {
    if (args.positional.size() != 1 || !args.has("--url") || !args.has("--signature")) {
        return fail("manifest takes MANIFEST, --url and --signature");
    }
    const fs::path path = args.positional[0];
    std::optional<json::Json> existing;
    // An existing manifest is parsed and handed to write_manifest to be extended, and a missing
    // one starts a new manifest. An unreadable or non-JSON file stops the command.
    if (fs::exists(path)) {
        auto text = platform::read_file(path);
        if (!text) return fail(text.error());
        auto document = json::parse(*text);
        if (!document) return fail(fmt::format("{} is not JSON: {}", path.string(), document.error()));
        existing = std::move(document->value);
    }
    auto signature = platform::read_file(*args.get("--signature"));
    if (!signature) return fail(signature.error());
    // Without --platform, the first key that platform_keys gives for this build's own target is
    // used; delta_command picks its default the same way.
    const std::string platform =
        args.get("--platform").value_or(updater::platform_keys(updater::Target::of_this_build()).front());
    std::optional<int> rollout;
    if (auto share = args.get("--rollout")) {
        int value = -1;
        // The whole text must be an integer from 0 to 100. "25" passes, "25%" fails because
        // parsing stops before the '%', and "101" fails the range check.
        auto [end, error] = std::from_chars(share->data(), share->data() + share->size(), value);
        if (error != std::errc() || end != share->data() + share->size() || value < 0 || value > 100) {
            return fail(fmt::format("--rollout takes a percentage from 0 to 100, not `{}`", *share));
        }
        rollout = value;
    }
    std::vector<release::ManifestDelta> deltas;
    for (const std::string& given : args.all("--delta")) {
        // Split at the first '=', so any later '=' stays in the URL. Only the delta's .sig file is
        // read, and the manifest receives the URL and that signature text.
        const std::size_t equals = given.find('=');
        if (equals == std::string::npos) return fail("--delta takes FILE=URL");
        const fs::path file = given.substr(0, equals);
        auto delta_signature = platform::read_file(fs::path(file).concat(".sig"));
        if (!delta_signature) return fail(delta_signature.error());
        deltas.push_back({given.substr(equals + 1), std::move(*delta_signature)});
    }
    auto manifest = release::write_manifest(existing, {platform, *args.get("--url"), *signature},
                                            {.version = args.get("--version"),
                                             .notes = args.get("--notes"),
                                             .pub_date = args.get("--pub-date"),
                                             .allow_downgrade = args.has("--allow-downgrade"),
                                             .rollout = rollout,
                                             .deltas = std::move(deltas)});
    if (!manifest) return fail(manifest.error());
    // Written with two-space indentation and a final newline, replacing the file; the summary then
    // reads the version and the platform count back from the result.
    if (auto written = platform::replace_file(path, manifest->dump(2) + "\n", 0644); !written) {
        return fail(written.error());
    }
    fmt::print("{}: version {}, platforms {}\n", path.string(), (*manifest)["version"].get<std::string>(),
               (*manifest)["platforms"].size());
    return 0;
}

int delta_command(const Arguments& args) {
    if (args.positional.size() != 2 || !args.has("-s"))
        return fail("delta takes FROM and TO archives and -s SECRET_KEY");
    auto key = release::read_secret_key(*args.get("-s"), [] { return release::read_password("Password: "); });
    if (!key) return fail(key.error());
    const std::string platform =
        args.get("--platform").value_or(updater::platform_keys(updater::Target::of_this_build()).front());
    auto files = release::make_delta_files(args.positional[0], args.positional[1], *key, platform, std::time(nullptr));
    if (!files) return fail(files.error());
    // Reports the delta's size against the target archive. A 1200-byte delta of a 48000-byte
    // archive prints 2.5%, and an archive size of 0 prints 0.0% instead of dividing by zero.
    fmt::print("{}\n{}\n{} bytes, {:.1f}% of the whole archive's {}\n", files->delta.string(),
               files->signature.string(), files->delta_size,
               files->archive_size
                   ? 100.0 * static_cast<double>(files->delta_size) / static_cast<double>(files->archive_size)
                   : 0.0,
               files->archive_size);
    return 0;
}

int deb_command(const Arguments& args) {
    if (args.positional.size() != 1) return fail("deb takes one application directory");
    auto config = configuration(args);
    if (!config) return fail(config.error());
    const auto out = args.get("-o");
    std::optional<release::AptSource> apt;
    // The repository address and its key must come together: comparing the two presence tests
    // rejects either one given alone.
    if (args.has("--apt-source") != args.has("--apt-key")) return fail("--apt-source and --apt-key go together");
    if (auto url = args.get("--apt-source")) {
        // The key file's text is passed on unchanged as the AptSource's public key.
        auto key = platform::read_file(*args.get("--apt-key"));
        if (!key) return fail(key.error());
        apt = release::AptSource{*url, std::move(*key)};
    }
    auto made = release::make_deb(args.positional[0], *config, out ? std::optional<fs::path>(*out) : std::nullopt,
                                  source_date_epoch(), apt);
    if (!made) return fail(made.error());
    fmt::print("{}\n", made->string());
    return 0;
}

int apt_repo_command(const Arguments& args) {
    const auto key = args.get("--key");
    if (args.positional.size() < 2 || !key) return fail("apt-repo takes a directory, packages and --key GPG_KEY");
    // Every positional argument after the directory is a package to add, so at least one package
    // is required.
    const std::vector<fs::path> packages(args.positional.begin() + 1, args.positional.end());
    if (auto made = release::make_apt_repository(args.positional[0], packages, *key); !made) return fail(made.error());
    // Prints the path of the exported public key inside the repository directory.
    fmt::print("{}\n", (fs::path(args.positional[0]) / release::apt_key_file).string());
    return 0;
}

int check_command(const Arguments& args) {
    auto config = configuration(args);
    if (!config) return fail(config.error());
    const config::PluginConfig* plugin = config->plugin("updater");
    if (plugin == nullptr) return fail("the configuration has no updater settings");
    // Settings come from the updater plugin's entry, with its duplicate keys passed along.
    // check_transport then gets to reject them before check_release runs.
    auto settings = updater::read_settings(plugin->value, plugin->duplicates);
    if (!settings) return fail(settings.error().message());
    if (auto secure = updater::check_transport(*settings); !secure) return fail(secure.error().message());
    // Without --running, the running version is taken as 0.0.0.
    auto running = semver::Version::parse(args.get("--running").value_or("0.0.0"));
    if (!running) return fail("--running: " + running.error());
    updater::Target target = updater::Target::of_this_build();
    if (auto given = args.get("--target")) {
        // Split at the first dash: "linux-x86_64" gives os "linux" and arch "x86_64", and any
        // further dashes stay in the arch.
        const std::size_t dash = given->find('-');
        if (dash == std::string::npos) return fail("--target takes OS-ARCH, such as linux-x86_64");
        target.os = given->substr(0, dash);
        target.arch = given->substr(dash + 1);
    }
    const auto installed = args.get("--installed");
    // check_release's result becomes the exit status, 0 on success and 1 otherwise, and its
    // step-by-step lines go to standard output.
    return release::check_release(*settings, *running, target, std::cout,
                                  installed ? std::optional<fs::path>(*installed) : std::nullopt)
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing command becomes an empty name, which matches no entry and so prints the usage.
    const std::string_view command = argc > 1 ? argv[1] : "";
    // Each command maps to its handler and to the options it treats as flags without values; every
    // other option of that command takes a value.
    const std::map<std::string_view, std::pair<int (*)(const Arguments&), std::vector<std::string_view>>> commands{
        {"pack", {pack_command, {}}},
        {"sign", {sign_command, {}}},
        {"keygen", {keygen_command, {"--no-password", "--force"}}},
        {"manifest", {manifest_command, {"--allow-downgrade"}}},
        {"check", {check_command, {}}},
        {"deb", {deb_command, {}}},
        {"apt-repo", {apt_repo_command, {}}},
        {"delta", {delta_command, {}}},
    };
    auto it = commands.find(command);
    if (it == commands.end()) {
        std::cerr << usage;
        // Status 2 marks a usage error, apart from the status 1 that commands return when they
        // fail.
        return 2;
    }
    auto args = parse_arguments(argc, argv, it->second.second);
    if (!args) {
        std::cerr << usage;
        return 2;
    }
    return it->second.first(*args);
}
