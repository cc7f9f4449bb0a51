// @brief UpdateError: the one error type of the self-update steps, each kind with its fixed text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace tamsel::updater {

class UpdateError {
public:
    enum class Kind {
        settings,  // the updater settings could not be read
        no_endpoints,
        insecure_transport,
        release_not_found,
        target_not_found,
        manifest,   // the release manifest was refused
        url,        // an address did not parse
        transport,  // the HTTP client's failures
        io,         // input/output, with the system's error code where there is one
        bundle_path,
        base64,
        signature_encoding,  // decoded key or signature is not UTF-8
        minisign_encoding,
        unsupported_algorithm,
        key_mismatch,
        signature_invalid,
        version_mismatch,
        version_missing,
        download_status,
        not_same_mount,
        not_an_app_directory,
        incomplete_release,  // the archive does not hold a complete application
        wrong_program,       // its program is not the announced release for this machine
        too_large,           // a manifest or archive beyond its size limit
        restore_failed,
    };

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // For input/output errors: the system's error, if any.
    std::error_code code() const { return code_; }
    // Evidence beside the fixed text: key ids, where a line break is.
    const std::string& detail() const { return detail_; }
    // The message, and the detail in parentheses when there is one.
    std::string describe() const { return detail_.empty() ? message_ : message_ + " (" + detail_ + ")"; }
    UpdateError with_detail(std::string detail) && {
        detail_ = std::move(detail);
        return std::move(*this);
    }

    static UpdateError settings(std::string message) { return {Kind::settings, std::move(message)}; }
    static UpdateError no_endpoints() { return {Kind::no_endpoints, "Updater does not have any endpoints set."}; }
    static UpdateError insecure_transport() {
        return {Kind::insecure_transport, "The configured updater endpoint must use a secure protocol like `https`."};
    }
    static UpdateError release_not_found() {
        return {Kind::release_not_found, "Could not fetch a valid release JSON from the remote"};
    }
    static UpdateError target_not_found(std::string_view keys_tried);
    static UpdateError manifest(std::string message) { return {Kind::manifest, std::move(message)}; }
    static UpdateError url(std::string message) { return {Kind::url, std::move(message)}; }
    static UpdateError transport(std::string message) { return {Kind::transport, std::move(message)}; }
    static UpdateError io(std::string message, std::error_code code = {}) {
        return {Kind::io, std::move(message), code};
    }
    static UpdateError io(const std::error_code& code) { return {Kind::io, code.message(), code}; }
    static UpdateError bundle_path() {
        return {Kind::bundle_path, "Failed to determine updater package extract path."};
    }
    static UpdateError base64(std::string message) { return {Kind::base64, std::move(message)}; }
    static UpdateError signature_encoding(std::string_view base64_text);
    static UpdateError minisign_encoding() { return {Kind::minisign_encoding, "Invalid encoding in minisign data"}; }
    static UpdateError unsupported_algorithm() {
        return {Kind::unsupported_algorithm, "This signature algorithm is not supported by this implementation"};
    }
    static UpdateError key_mismatch() {
        return {Kind::key_mismatch, "The signature was created with a different key than the one provided"};
    }
    static UpdateError signature_invalid() { return {Kind::signature_invalid, "The signature verification failed"}; }
    static UpdateError version_mismatch(std::string_view signed_version, std::string_view announced_version);
    static UpdateError version_missing();
    static UpdateError download_status(int status, std::string_view reason);
    static UpdateError not_same_mount() {
        return {Kind::not_same_mount, "temp directory is not on the same mount point as the app"};
    }
    static UpdateError not_an_app_directory(std::string_view path);
    static UpdateError incomplete_release(std::string_view what) {
        return {Kind::incomplete_release, "the update is not a complete application: " + std::string(what)};
    }
    static UpdateError wrong_program(std::string_view what) {
        return {Kind::wrong_program, "the update's program is not the announced release: " + std::string(what)};
    }
    static UpdateError too_large(std::string_view what, std::uint64_t limit);
    static UpdateError restore_failed(std::string_view kept_at);

private:
    UpdateError(Kind kind, std::string message, std::error_code code = {})
        : kind_(kind), message_(std::move(message)), code_(code) {}

    Kind kind_;
    std::string message_;
    std::error_code code_;
    std::string detail_;
};

}  // namespace tamsel::updater
