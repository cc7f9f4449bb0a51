// The update check, in the order of its steps: expand each endpoint's
// address, ask it (conditionally, unless it asked to be left alone), read its
// manifest, then decide, choose the platform entry and build the record.
#include "updater/check/check.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <variant>

#include "build_info.hpp"
#include "log/log.hpp"
#include "updater/check/check_state.hpp"
#include "updater/check/rollout.hpp"
#include "updater/install/app_directory.hpp"
#include "updater/install/bundle.hpp"
#include "url/percent_encoding.hpp"

namespace tamsel::updater {
namespace {

// Control bytes, DEL, bytes above 0x7F, and "+", which a query would read as a space.
constexpr url::EncodeSet version_encode_set = url::c0_control_set.with("+");
constexpr std::string_view check_state_file = "update-check.json";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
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

// The manifest an endpoint gave, and what it takes to ask it again conditionally.
struct Answer {
    ReleaseInfo release;
    json::Json raw_json;
    std::string address;
    EndpointState validators;
};

// How the loop over the endpoints ended: a manifest, no update (204, 304, or
// every endpoint left alone), or the error that ends the check.
using Asked = std::expected<std::optional<Answer>, UpdateError>;

// What one endpoint's answer leaves to do: ask the next, or what Asked says.
struct NextEndpoint {};
using Reply = std::expected<std::variant<NextEndpoint, std::optional<Answer>>, UpdateError>;

// The validators of an answer, where they may be sent back.
EndpointState validators_of(const ResponseHead& head) {
    EndpointState validators;
    if (auto etag = head.header("ETag"); etag && is_header_value(*etag, CheckState::etag_limit)) {
        validators.etag = *etag;
    } else if (etag) {
        log::debug("not keeping an ETag of {} bytes that cannot be sent back", etag->size());
    }
    if (auto date = head.header("Last-Modified"); date && is_header_value(*date, CheckState::date_limit)) {
        validators.last_modified = *date;
    }
    return validators;
}

// One run of the check, with the state it reads and keeps.
class Check {
public:
    Check(const UpdateChecker& checker, CheckState& state, std::string validated_for)
        : checker_(checker), state_(state), validated_for_(std::move(validated_for)) {
        http_.accept_invalid_certs = checker.settings.dangerous_accept_invalid_certs;
        http_.accept_invalid_hostnames = checker.settings.dangerous_accept_invalid_hostnames;
        // Without insecure transport, an https endpoint may not redirect to
        // plain http; the archive's own rule is set where it is downloaded.
        http_.https_redirects_only = !checker.settings.dangerous_insecure_transport_protocol;
    }

    const HttpSettings& http() const { return http_; }

    // Step 4.3: the endpoints in order, until one gives a manifest or ends the check.
    Asked ask_endpoints() {
        const Headers headers = with_accept(checker_.headers, "application/json");
        std::optional<UpdateError> remembered;
        bool left_alone = true;
        for (const url::Url& endpoint : checker_.settings.endpoints) {
            auto address =
                url::Url::parse(expand_endpoint(endpoint.href(), checker_.running_version, checker_.target));
            if (!address) return std::unexpected(UpdateError::url(std::string(url::message(address.error()))));
            const EndpointState* known = state_.find(address->href());
            if (known != nullptr && known->waiting(now_)) {
                log::debug("not asking {} for another {} s, as it asked", address->href(), *known->not_before - now_);
                continue;
            }
            left_alone = false;
            auto reply = ask(*address, headers, known, remembered);
            if (!reply) return std::unexpected(reply.error());
            if (auto* decided = std::get_if<std::optional<Answer>>(&*reply)) return std::move(*decided);
        }
        if (left_alone) {
            log::debug("every endpoint asked to be left alone for now");
            return std::nullopt;
        }
        if (remembered) return std::unexpected(*remembered);
        return std::unexpected(UpdateError::release_not_found());
    }

    // The validators of an answer that offered nothing go back next time; an
    // answer that offers an update is asked whole, until the update is in.
    void keep_validators(const Answer& answer, bool offers_nothing) {
        EndpointState& endpoint = state_.at(answer.address);
        endpoint.etag = offers_nothing ? answer.validators.etag : std::string();
        endpoint.last_modified = offers_nothing ? answer.validators.last_modified : std::string();
        endpoint.validated_for = validated_for_;
    }

private:
    // Steps 4.3.2 to 4.3.9 for one endpoint: a manifest, no update, the end of
    // the check, or the next endpoint, with `remembered` updated.
    Reply ask(const url::Url& address, const Headers& headers, const EndpointState* known,
              std::optional<UpdateError>& remembered) {
        log::debug("checking for updates {}", address.href());
        Headers request = headers;
        if (known != nullptr && known->validated_for == validated_for_) {
            if (!known->etag.empty()) request.emplace_back("If-None-Match", known->etag);
            if (!known->last_modified.empty()) request.emplace_back("If-Modified-Since", known->last_modified);
        }
        HttpSettings manifest_http = http_;
        manifest_http.accept_compressed = true;
        auto client = HttpClient::create(manifest_http);
        if (!client) return std::unexpected(UpdateError::transport(client.error()));
        BodyCollector collector;
        auto head = client->get(address, request, collector);
        if (collector.too_large) {
            return std::unexpected(UpdateError::too_large("release manifest", manifest_size_limit)
                                       .with_detail(fmt::format("from {}", address.href())));
        }
        // The endpoint answered, but its body could not be read: the check ends here.
        if (!head && collector.successful) return std::unexpected(UpdateError::transport(head.error()));
        if (!head) {
            log::error("failed to check for updates: {}", head.error());
            remembered = UpdateError::transport(head.error());
            return NextEndpoint{};
        }
        if (head->status == 304) {
            log::debug("update endpoint returned 304 Not Modified");
            return no_update(remembered);
        }
        if (head->status < 200 || head->status > 299) {
            log::error("update endpoint did not respond with a successful status code");
            remember_wait(address, *head);
            return NextEndpoint{};
        }
        if (head->status == 204) {
            log::debug("update endpoint returned 204 No Content");
            return no_update(remembered);
        }
        auto document = json::parse(collector.body);
        if (!document) return std::unexpected(UpdateError::transport(document.error()));
        // Streamed, so the value is serialised only if a record is ever written.
        log::debug("update response: {}", fmt::streamed(document->value));
        auto release = read_release(document->value, document->duplicates);
        if (!release) {
            log::error("failed to deserialize update response: {}", release.error().message());
            remembered = release.error();
            return NextEndpoint{};
        }
        log::debug("parsed release response {}", *release);
        remembered.reset();
        return std::optional<Answer>(
            Answer{std::move(*release), std::move(document->value), address.href(), validators_of(*head)});
    }

    // No update, and whatever error an earlier endpoint left is forgotten.
    static Reply no_update(std::optional<UpdateError>& remembered) {
        remembered.reset();
        return std::optional<Answer>();
    }

    // A 429 or 503 with Retry-After leaves the endpoint alone until then.
    void remember_wait(const url::Url& address, const ResponseHead& head) {
        if (head.status != 429 && head.status != 503) return;
        auto value = head.header("Retry-After");
        auto seconds = value ? retry_after(*value, now_) : std::nullopt;
        if (!seconds) return;
        EndpointState& endpoint = state_.at(address.href());
        endpoint.not_before = now_ + seconds->count();
        endpoint.set_at = now_;
        log::debug("{} asked not to be asked for {} s", address.href(), seconds->count());
    }

    const UpdateChecker& checker_;
    CheckState& state_;
    const std::string validated_for_;
    const std::int64_t now_ = unix_now();
    HttpSettings http_;
};

// Step 6, and the staged rollout: whether the release is one for this install.
bool is_update_here(const UpdateChecker& checker, const ReleaseInfo& release) {
    const bool update = checker.settings.allow_downgrades ? semver::is_different(release.version, checker.running_version)
                                                          : semver::is_newer(release.version, checker.running_version);
    if (!update || release.rollout >= 100 || !checker.places.data) return update;
    const std::string version = release.version.to_string();
    auto id = install_id(*checker.places.data);
    if (id && in_rollout(*id, version, release.rollout)) return true;
    log::debug("{} is offered to {}% of installs, not yet to this one{}", version, release.rollout,
               id ? "" : " (" + id.error() + ")");
    return false;
}

// Steps 7 and 8: the entry for this platform, and the record the later steps work from.
std::expected<PendingUpdate, UpdateError> pending_update(const UpdateChecker& checker, Answer answer,
                                                         const HttpSettings& http) {
    auto entry = choose_entry(answer.release, platform_keys(checker.target));
    if (!entry) return std::unexpected(entry.error());
    std::optional<DeltaEntry> delta;
    for (DeltaEntry& candidate : entry->entry.deltas) {
        if (candidate.from == checker.running_version) delta = std::move(candidate);
    }
    return PendingUpdate{
        .running_version = checker.running_version.to_string(),
        .version = answer.release.version.to_string(),
        .date = answer.release.pub_date,
        .notes = answer.release.notes,
        .download_url = std::move(entry->entry.url),
        .signature = std::move(entry->entry.signature),
        .raw_json = std::move(answer.raw_json),
        .headers = checker.headers,
        .http = http,
        .dangerous_insecure_transport_protocol = checker.settings.dangerous_insecure_transport_protocol,
        .pubkey = checker.settings.pubkey,
        .require_signed_version = checker.settings.require_signed_version,
        .bundle_path = checker.bundle_path,
        .program = checker.program,
        .platform = std::move(entry->key),
        .rollout = answer.release.rollout,
        .delta = std::move(delta),
    };
}

std::expected<std::optional<PendingUpdate>, UpdateError> run_check(const UpdateChecker& checker, CheckState& state) {
    Check check(checker, state,
                fmt::format("{} {}", checker.running_version.to_string(), platform_keys(checker.target).front()));
    auto asked = check.ask_endpoints();
    if (!asked) return std::unexpected(asked.error());
    if (!*asked) return std::nullopt;
    Answer& answer = **asked;
    const bool update = is_update_here(checker, answer.release);
    check.keep_validators(answer, !update);
    if (!update) return std::nullopt;
    auto record = pending_update(checker, std::move(answer), check.http());
    if (!record) return std::unexpected(record.error());
    return std::move(*record);
}

}  // namespace

Target Target::of_this_build() {
    return {std::string(build_info::os_word), std::string(build_info::arch_word), std::string(build_info::bundle_word)};
}

std::expected<UpdateChecker, UpdateError> make_checker(
    UpdaterSettings settings, semver::Version running_version,
    const std::expected<std::filesystem::path, UpdateError>& executable, CheckPlaces places, Target target) {
    if (settings.endpoints.empty()) return std::unexpected(UpdateError::no_endpoints());
    if (!executable) return std::unexpected(executable.error());
    auto bundle = bundle_path_for(*executable);
    if (!bundle) return std::unexpected(bundle.error());
    if (!has_application_mark(*bundle)) return std::unexpected(UpdateError::not_an_app_directory(bundle->string()));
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

std::expected<void, UpdateError> PendingUpdate::verify_archive(std::span<const unsigned char> archive,
                                                               const std::optional<minisign::Prehash>& prehash) const {
    auto verified = verify_signature(archive, signature, verification(), prehash);
    if (!verified) return std::unexpected(verified.error());
    return {};
}

std::expected<std::optional<PendingUpdate>, UpdateError> check_for_update(const UpdateChecker& checker) {
    if (!checker.places.cache) {
        CheckState unkept;
        return run_check(checker, unkept);
    }
    // Saved once, however the check ends, for exactly the configured endpoints.
    const std::filesystem::path file = *checker.places.cache / check_state_file;
    CheckState state = CheckState::load(file);
    auto outcome = run_check(checker, state);
    std::vector<std::string> configured;
    for (const url::Url& endpoint : checker.settings.endpoints) {
        auto address = url::Url::parse(expand_endpoint(endpoint.href(), checker.running_version, checker.target));
        if (address) configured.push_back(address->href());
    }
    state.save(file, configured);
    return outcome;
}

}  // namespace tamsel::updater
