#include "updater/check.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "build_info.hpp"
#include "log/log.hpp"
#include "updater/app_directory.hpp"
#include "updater/bundle.hpp"
#include "url/percent_encoding.hpp"

namespace tamsel::updater {
namespace {

// Control bytes, DEL, bytes above 0x7F, and "+", which a query would read as a space.
constexpr url::EncodeSet version_encode_set = url::c0_control_set.with("+");

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Collects a whole body, but only from a 2xx response, and only up to the
// manifest's size limit.
class BodyCollector : public ResponseReader {
public:
    bool on_head(const ResponseHead& head) override {
        successful = head.status >= 200 && head.status <= 299;
        too_large = successful && head.content_length() > manifest_size_limit;
        return successful && !too_large;
    }
    bool on_body(std::span<const char> piece) override {
        too_large = body.size() + piece.size() > manifest_size_limit;
        if (!too_large) body.append(piece.data(), piece.size());
        return !too_large;
    }
    bool successful = false;
    bool too_large = false;
    std::string body;
};

}  // namespace

Target Target::of_this_build() {
    return {std::string(build_info::os_word), std::string(build_info::arch_word), std::string(build_info::bundle_word)};
}

std::expected<UpdateChecker, UpdateError> make_checker(
    UpdaterSettings settings, Version running_version,
    const std::expected<std::filesystem::path, UpdateError>& executable, Target target) {
    if (settings.endpoints.empty()) return std::unexpected(UpdateError::no_endpoints());
    if (!executable) return std::unexpected(executable.error());
    auto bundle = bundle_path_for(*executable);
    if (!bundle) return std::unexpected(bundle.error());
    if (!has_application_mark(*bundle)) return std::unexpected(UpdateError::not_an_app_directory(bundle->string()));
    const bool allow_downgrades = settings.allow_downgrades;
    return UpdateChecker{
        .settings = std::move(settings),
        .running_version = std::move(running_version),
        .target = std::move(target),
        .headers = {},
        .timeout = std::nullopt,
        .allow_downgrades = allow_downgrades,
        .bundle_path = *bundle,
        .program = executable->lexically_relative(*bundle),
    };
}

std::string expand_endpoint(std::string_view endpoint, const Version& running_version, const Target& target) {
    std::string version;
    url::append_encoded(running_version.to_string(), version_encode_set, version);
    std::string text(endpoint);
    // Parsing left variables in a path percent-encoded and those in a query as written.
    for (std::string_view open : {"%7B%7B", "{{"}) {
        std::string_view close = open == "{{" ? "}}" : "%7D%7D";
        replace_all(text, fmt::format("{}current_version{}", open, close), version);
        replace_all(text, fmt::format("{}target{}", open, close), target.os);
        replace_all(text, fmt::format("{}arch{}", open, close), target.arch);
        replace_all(text, fmt::format("{}bundle_type{}", open, close), target.bundle_type);
    }
    return text;
}

std::vector<std::string> platform_keys(const Target& target) {
    return {fmt::format("{}-{}-{}", target.os, target.arch, target.bundle_type),
            fmt::format("{}-{}", target.os, target.arch)};
}

std::expected<std::optional<PendingUpdate>, UpdateError> check_for_update(const UpdateChecker& checker) {
    const Headers headers = with_accept(checker.headers, "application/json");
    // Without insecure transport, an https endpoint may not redirect to plain
    // http; the archive's own rule is set where it is downloaded.
    const HttpSettings http{checker.settings.dangerous_accept_invalid_certs,
                            checker.settings.dangerous_accept_invalid_hostnames, checker.timeout,
                            !checker.settings.dangerous_insecure_transport_protocol};

    std::optional<ReleaseInfo> release;
    json::Json raw_json;
    std::optional<UpdateError> remembered;
    for (const url::Url& endpoint : checker.settings.endpoints) {
        auto address = url::Url::parse(expand_endpoint(endpoint.href(), checker.running_version, checker.target));
        if (!address) return std::unexpected(UpdateError::url(std::string(url::message(address.error()))));
        log::debug("checking for updates {}", address->href());

        auto client = HttpClient::create(http);
        if (!client) return std::unexpected(UpdateError::transport(client.error()));
        BodyCollector collector;
        auto head = client->get(*address, headers, collector);
        if (collector.too_large) {
            return std::unexpected(UpdateError::too_large("release manifest", manifest_size_limit)
                                       .with_detail(fmt::format("from {}", address->href())));
        }
        if (!head && collector.successful) {
            // The endpoint answered, but its body could not be read: the check ends here.
            return std::unexpected(UpdateError::transport(head.error()));
        }
        if (!head) {
            log::error("failed to check for updates: {}", head.error());
            remembered = UpdateError::transport(head.error());
            continue;
        }
        if (head->status < 200 || head->status > 299) {
            log::error("update endpoint did not respond with a successful status code");
            continue;
        }
        if (head->status == 204) {
            log::debug("update endpoint returned 204 No Content");
            return std::nullopt;
        }
        auto document = json::parse(collector.body);
        if (!document) return std::unexpected(UpdateError::transport(document.error()));
        // Streamed, so the value is serialised only if a record is ever written.
        log::debug("update response: {}", fmt::streamed(document->value));
        auto read = read_release(document->value, document->duplicates);
        if (!read) {
            log::error("failed to deserialize update response: {}", read.error().message());
            remembered = read.error();
            continue;
        }
        log::debug("parsed release response {}", *read);
        raw_json = std::move(document->value);
        release = std::move(*read);
        remembered.reset();
        break;
    }
    if (remembered) return std::unexpected(*remembered);
    if (!release) return std::unexpected(UpdateError::release_not_found());

    const bool update = checker.allow_downgrades ? is_different(release->version, checker.running_version)
                                                 : is_newer(release->version, checker.running_version);
    if (!update) return std::nullopt;

    auto entry = choose_entry(*release, platform_keys(checker.target));
    if (!entry) return std::unexpected(entry.error());
    return PendingUpdate{
        .running_version = checker.running_version.to_string(),
        .version = release->version.to_string(),
        .date = release->pub_date,
        .notes = release->notes,
        .download_url = std::move(entry->url),
        .signature = std::move(entry->signature),
        .raw_json = std::move(raw_json),
        .headers = checker.headers,
        .timeout = checker.timeout,
        .http = http,
        .dangerous_insecure_transport_protocol = checker.settings.dangerous_insecure_transport_protocol,
        .pubkey = checker.settings.pubkey,
        .require_signed_version = checker.settings.require_signed_version,
        .bundle_path = checker.bundle_path,
        .program = checker.program,
    };
}

}  // namespace tamsel::updater
