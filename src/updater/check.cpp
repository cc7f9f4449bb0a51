/*
 * Builds an update checker from the settings and the executable's location, then asks each
 * configured endpoint in turn for a release manifest. Each address is a template expanded with the
 * running version and target. A per-endpoint state carries Retry-After waits and
 * ETag/Last-Modified validators between runs; it is loaded from and saved to a file in the cache
 * directory when one is set. The loop stops at the first readable manifest, a 204 or 304, or an
 * error that ends the check. Transport failures and unreadable manifests are only reported when no
 * later endpoint answers. A manifest becomes a PendingUpdate only when its version qualifies and
 * this install is within the rollout.
 */
#include "updater/check.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>

#include "build_info.hpp"
#include "log/log.hpp"
#include "updater/app_directory.hpp"
#include "updater/bundle.hpp"
#include "updater/check_state.hpp"
#include "updater/rollout.hpp"
#include "url/percent_encoding.hpp"

namespace tamsel::updater {
namespace {

// Control bytes, DEL, bytes above 0x7F, and "+", which a query would read as a space.
constexpr url::EncodeSet version_encode_set = url::c0_control_set.with("+");

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not expanded again.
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
        // A non-2xx answer, or a declared length over the limit, returns false here and nothing is
        // collected.
        too_large = successful && head.content_length() > manifest_size_limit;
        return successful && !too_large;
    }
    bool on_body(std::span<const char> piece) override {
        // Checked on every piece, since the declared length may be absent or not what arrives.
        too_large = body.size() + piece.size() > manifest_size_limit;
        if (!too_large) body.append(piece.data(), piece.size());
        return !too_large;
    }
    bool successful = false;
    bool too_large = false;
    std::string body;
};

constexpr std::string_view check_state_file = "update-check.json";

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The validators of an answer, where they are short enough to be sent back.
EndpointState validators_of(const ResponseHead& head) {
    EndpointState validators;
    if (auto etag = head.header("ETag")) {
        // Over the limit, the ETag is not kept at all, and later requests carry no If-None-Match
        // for it.
        if (etag->size() <= CheckState::etag_limit) {
            validators.etag = *etag;
        } else {
            log::debug("not keeping an ETag of {} bytes", etag->size());
        }
    }
    if (auto date = head.header("Last-Modified"); date && date->size() <= CheckState::date_limit) {
        validators.last_modified = *date;
    }
    return validators;
}

}  // namespace

Target Target::of_this_build() {
    return {std::string(build_info::os_word), std::string(build_info::arch_word), std::string(build_info::bundle_word)};
}

std::expected<UpdateChecker, UpdateError> make_checker(
    UpdaterSettings settings, semver::Version running_version,
    const std::expected<std::filesystem::path, UpdateError>& executable, CheckPlaces places, Target target) {
    // Checked in order: endpoints, the executable path, the bundle derived from it, then its
    // application mark; the first failure is returned.
    if (settings.endpoints.empty()) return std::unexpected(UpdateError::no_endpoints());
    if (!executable) return std::unexpected(executable.error());
    auto bundle = bundle_path_for(*executable);
    if (!bundle) return std::unexpected(bundle.error());
    if (!has_application_mark(*bundle)) return std::unexpected(UpdateError::not_an_app_directory(bundle->string()));
    // program is the executable's path inside the bundle, computed lexically without touching the
    // file system.
    return UpdateChecker{
        .settings = std::move(settings),
        .running_version = std::move(running_version),
        .target = std::move(target),
        .headers = {},
        .bundle_path = *bundle,
        .program = executable->lexically_relative(*bundle),
        .places = std::move(places),
    };
}

std::string expand_endpoint(std::string_view endpoint, const semver::Version& running_version, const Target& target) {
    std::string version;
    // Percent-encoding the version turns a build suffix such as 1.2.0+5 into 1.2.0%2B5, so a query
    // does not read it as a space.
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
    // For linux, x86_64 and app this gives linux-x86_64-app, then linux-x86_64.
    return {fmt::format("{}-{}-{}", target.os, target.arch, target.bundle_type),
            fmt::format("{}-{}", target.os, target.arch)};
}

std::expected<std::optional<PendingUpdate>, UpdateError> check_for_update(const UpdateChecker& checker) {
    const Headers headers = with_accept(checker.headers, "application/json");
    // Without insecure transport, an https endpoint may not redirect to plain
    // http; the archive's own rule is set where it is downloaded.
    HttpSettings http;
    http.accept_invalid_certs = checker.settings.dangerous_accept_invalid_certs;
    http.accept_invalid_hostnames = checker.settings.dangerous_accept_invalid_hostnames;
    http.https_redirects_only = !checker.settings.dangerous_insecure_transport_protocol;
    HttpSettings manifest_http = http;
    // Only the manifest request accepts a compressed body; the plain `http` goes on to the
    // download.
    manifest_http.accept_compressed = true;

    const std::int64_t now = unix_now();
    const auto state_file =
        checker.places.cache ? std::optional(*checker.places.cache / check_state_file) : std::nullopt;
    // Without a cache directory the state starts empty and is never saved, so waits and validators
    // last only for this call.
    CheckState state = state_file ? CheckState::load(*state_file) : CheckState{};
    std::vector<std::string> asked;  // the addresses of this check, which the state keeps
    auto save_state = [&] {
        if (state_file) state.save(*state_file, asked);
    };

    std::optional<ReleaseInfo> release;
    json::Json raw_json;
    std::optional<UpdateError> remembered;
    std::string manifest_address;
    EndpointState validators;  // those of the answer whose manifest is read
    bool left_alone = true;
    for (const url::Url& endpoint : checker.settings.endpoints) {
        auto address = url::Url::parse(expand_endpoint(endpoint.href(), checker.running_version, checker.target));
        if (!address) return std::unexpected(UpdateError::url(std::string(url::message(address.error()))));
        // Recorded before the wait is checked, so an endpoint being left alone is still among the
        // addresses the saved state keeps.
        asked.push_back(address->href());
        const EndpointState* known = state.find(address->href());
        if (known != nullptr && known->waiting(now)) {
            log::debug("not asking {} for another {} s, as it asked", address->href(), *known->not_before - now);
            continue;
        }
        // Stays true only if every endpoint is waiting, and then the check ends with no update
        // rather than an error.
        left_alone = false;
        log::debug("checking for updates {}", address->href());

        Headers request = headers;
        // Validators are kept only from an answer that offered nothing, so an unchanged manifest
        // can come back as 304.
        if (known != nullptr && !known->etag.empty()) request.emplace_back("If-None-Match", known->etag);
        if (known != nullptr && !known->last_modified.empty()) {
            request.emplace_back("If-Modified-Since", known->last_modified);
        }
        auto client = HttpClient::create(manifest_http);
        if (!client) return std::unexpected(UpdateError::transport(client.error()));
        BodyCollector collector;
        auto head = client->get(*address, request, collector);
        // A manifest over the limit ends the whole check instead of moving on to the next
        // endpoint.
        if (collector.too_large) {
            save_state();
            return std::unexpected(UpdateError::too_large("release manifest", manifest_size_limit)
                                       .with_detail(fmt::format("from {}", address->href())));
        }
        if (!head && collector.successful) {
            // The endpoint answered, but its body could not be read: the check ends here.
            save_state();
            return std::unexpected(UpdateError::transport(head.error()));
        }
        // Failing before any 2xx head, the error is remembered and the next endpoint is tried.
        if (!head) {
            log::error("failed to check for updates: {}", head.error());
            remembered = UpdateError::transport(head.error());
            continue;
        }
        // 304 means unchanged since an answer that offered nothing, so there is still no update.
        if (head->status == 304) {
            log::debug("update endpoint returned 304 Not Modified");
            save_state();
            return std::nullopt;
        }
        if (head->status < 200 || head->status > 299) {
            log::error("update endpoint did not respond with a successful status code");
            // Only a 429 or 503 whose Retry-After yields a duration sets a wait: a 120 s answer at
            // time T leaves the endpoint alone until T+120.
            if (auto wait = head->status == 429 || head->status == 503 ? head->header("Retry-After") : std::nullopt) {
                if (auto seconds = retry_after(*wait, now)) {
                    EndpointState& asked_to_wait = state.at(address->href());
                    asked_to_wait.not_before = now + seconds->count();
                    asked_to_wait.set_at = now;
                    log::debug("{} asked not to be asked for {} s", address->href(), seconds->count());
                }
            }
            // Other non-2xx statuses leave `remembered` unchanged, so an earlier error can still
            // be reported.
            continue;
        }
        if (head->status == 204) {
            log::debug("update endpoint returned 204 No Content");
            save_state();
            return std::nullopt;
        }
        // Reached only for a 2xx other than 204, whose body the collector kept whole.
        auto document = json::parse(collector.body);
        if (!document) {
            save_state();
            return std::unexpected(UpdateError::transport(document.error()));
        }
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
        // A later success clears the errors left by earlier endpoints.
        remembered.reset();
        manifest_address = address->href();
        validators = validators_of(*head);
        break;
    }
    if (left_alone) {
        log::debug("every endpoint asked to be left alone for now");
        save_state();
        return std::nullopt;
    }
    // A remembered error takes precedence; release_not_found is reached only when every endpoint
    // asked gave a non-2xx status.
    if (remembered) {
        save_state();
        return std::unexpected(*remembered);
    }
    if (!release) {
        save_state();
        return std::unexpected(UpdateError::release_not_found());
    }

    // An answer that offers nothing is asked again with its validators; one
    // that offers an update is asked whole, until the update is in.
    auto decided = [&](bool offers_nothing) {
        EndpointState& endpoint = state.at(manifest_address);
        // Clearing the validators when an update is offered makes the next request unconditional,
        // so a 304 cannot hide a pending update.
        endpoint.etag = offers_nothing ? validators.etag : std::string();
        endpoint.last_modified = offers_nothing ? validators.last_modified : std::string();
        save_state();
    };
    // With allow_downgrades, any different version counts, an older one included.
    const bool update = checker.settings.allow_downgrades
                            ? semver::is_different(release->version, checker.running_version)
                            : semver::is_newer(release->version, checker.running_version);
    if (!update) {
        decided(true);
        return std::nullopt;
    }
    const std::string version = release->version.to_string();
    // The rollout is applied only where the data directory exists to hold the install id; without
    // one, the update is offered.
    if (release->rollout < 100 && checker.places.data) {
        auto id = install_id(*checker.places.data);
        // An install id that cannot be had counts as outside the rollout, and its error appears in
        // the log.
        if (!id || !in_rollout(*id, version, release->rollout)) {
            log::debug("{} is offered to {}% of installs, not yet to this one{}", version, release->rollout,
                       id ? "" : " (" + id.error() + ")");
            decided(true);
            return std::nullopt;
        }
    }

    // Validators are cleared before the entry is chosen, so a missing platform entry still leaves
    // the next check unconditional.
    decided(false);
    auto entry = choose_entry(*release, platform_keys(checker.target));
    if (!entry) return std::unexpected(entry.error());
    std::optional<DeltaEntry> delta;
    for (DeltaEntry& candidate : entry->entry.deltas) {
        // Where several deltas start from the running version, the last one wins.
        if (candidate.from == checker.running_version) delta = std::move(candidate);
    }
    // Carries `http`, not manifest_http, so the download does not inherit accept_compressed.
    return PendingUpdate{
        .running_version = checker.running_version.to_string(),
        .version = version,
        .date = release->pub_date,
        .notes = release->notes,
        .download_url = std::move(entry->entry.url),
        .signature = std::move(entry->entry.signature),
        .raw_json = std::move(raw_json),
        .headers = checker.headers,
        .http = http,
        .dangerous_insecure_transport_protocol = checker.settings.dangerous_insecure_transport_protocol,
        .pubkey = checker.settings.pubkey,
        .require_signed_version = checker.settings.require_signed_version,
        .bundle_path = checker.bundle_path,
        .program = checker.program,
        .platform = std::move(entry->key),
        .delta = std::move(delta),
    };
}

}  // namespace tamsel::updater
