/*
 * Decides whether a signed delta may be applied to the installed release and what it promises to
 * rebuild, and computes the tree digest those promises are written in. verify_delta first has
 * verify_signature check the delta's minisign signature with a version required. It then reads
 * fields from the returned trusted comment through minisign::trusted_field: three must equal the
 * caller's DeltaBinding, and two describe the rebuilt tree. Every refusal after the signature
 * check is an I/O UpdateError worded by unusable.
 */
#include "updater/trust/delta_trust.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <charconv>

namespace tamsel::updater {
namespace {

UpdateError unusable(std::string why) { return UpdateError::io("the delta does not apply here: " + std::move(why)); }

// A field the trusted comment must carry with exactly this value.
std::expected<void, UpdateError> bound(std::string_view comment, std::string_view label, std::string_view expected) {
    // A missing field and a field with another value are refused alike; the message shows
    // "(nothing)" for the missing one.
    auto value = minisign::trusted_field(comment, label);
    if (!value || *value != expected) {
        return std::unexpected(unusable(
            fmt::format("its signature binds {} `{}`, not `{}`", label, value.value_or("(nothing)"), expected)));
    }
    return {};
}

}  // namespace

// Hashes the whole canonical tree in one call with unkeyed 32-byte BLAKE2b and writes each byte as
// two lower-case hex digits, so the result is always 64 characters, the form verify_delta demands
// of the tree field.
std::string tree_digest(std::span<const unsigned char> canonical) {
    std::array<unsigned char, 32> digest{};
    (void)minisign::crypto_ready();
    crypto_generichash(digest.data(), digest.size(), canonical.data(), canonical.size(), nullptr, 0);
    std::string hex;
    for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
    return hex;
}

std::expected<DeltaPromise, UpdateError> verify_delta(std::span<const unsigned char> delta, std::string_view signature,
                                                      const Verification& against, const DeltaBinding& binding,
                                                      std::uint64_t limit) {
    // A copy, so the caller's Verification stays as given while a delta is always required to name
    // its version.
    Verification naming_its_version = against;
    naming_its_version.require_signed_version = true;
    auto comment = verify_signature(delta, signature, naming_its_version);
    if (!comment) return std::unexpected(comment.error());
    if (auto ok = bound(*comment, delta_from_field, binding.from_version); !ok) return std::unexpected(ok.error());
    if (auto ok = bound(*comment, delta_platform_field, binding.platform); !ok) return std::unexpected(ok.error());
    // A base mismatch gets its own message, since it means the installed files differ from the
    // release the delta was built from.
    if (auto same = bound(*comment, delta_base_field, binding.base_digest); !same) {
        return std::unexpected(unusable("the installed directory is not the release it was made from"));
    }
    const auto digest = minisign::trusted_field(*comment, delta_tree_field);
    // A missing size field becomes an empty view, which the check below refuses as well.
    const std::string_view size = minisign::trusted_field(*comment, delta_size_field).value_or("");
    DeltaPromise promise;
    // from_chars takes only plain decimal digits, without sign or spaces; a value past 2^64-1 sets
    // result_out_of_range, and trailing text such as "12MB" leaves end short of the view's end, so
    // both are refused below.
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), promise.tree_size);
    if (!digest || digest->size() != 64 || digest->find_first_not_of("0123456789abcdef") != std::string_view::npos ||
        size.empty() || error != std::errc() || end != size.data() + size.size()) {
        return std::unexpected(unusable("its signature names no digest and size of the release it rebuilds"));
    }
    promise.tree_digest = *digest;
    if (promise.tree_size > limit) {
        // The limit is shown in whole MiB, rounded down by the shift: 104857600 bytes prints as
        // 100.
        return std::unexpected(unusable(fmt::format("the release it rebuilds is larger than {} MiB", limit >> 20)));
    }
    return promise;
}

}  // namespace tamsel::updater
