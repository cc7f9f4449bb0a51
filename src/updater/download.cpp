/*
 * Downloads the update archive into memory under a size limit and verifies it. ArchiveReader
 * receives the response head and body pieces from HttpClient::get. It records the status, the
 * reason and an over-limit flag in public fields, and feeds a prehash digest when the signature
 * signs one. `download_archive` checks those results in order: size first, then the transport
 * result, then the status, and finally the archive's signature.
 */
#include "updater/download.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "updater/minisign.hpp"

namespace tamsel::updater {
namespace {

// Appends the body to one buffer, up to the archive's size limit, and feeds
// the digest that a prehashed signature signs as the pieces arrive.
class ArchiveReader : public ResponseReader {
public:
    ArchiveReader(const PieceCallback& on_piece, bool prehash)
        : on_piece_(on_piece), prehash_(prehash ? std::optional<minisign::PrehashState>(std::in_place) : std::nullopt) {}

    bool on_head(const ResponseHead& head) override {
        status = head.status;
        reason = head.reason;
        // Returning false stops a response that is not 2xx. The status and reason stay for the
        // error message.
        if (status < 200 || status > 299) return false;
        total_ = head.content_length();
        // When no length is stated, `total_` is empty; an empty optional compares below every
        // value, so the body checks below do the limiting.
        too_large = total_ > archive_size_limit;
        return !too_large;
    }
    bool on_body(std::span<const char> piece) override {
        if (on_piece_) on_piece_(piece.size(), total_);
        // Compares the running total against the limit for each piece, before the piece is kept.
        too_large = buffer.size() + piece.size() > archive_size_limit;
        if (too_large) return false;
        const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
        // Only pieces that are kept feed the digest, in the order they arrive.
        if (prehash_) prehash_->update({bytes, piece.size()});
        buffer.insert(buffer.end(), bytes, bytes + piece.size());
        return true;
    }
    std::optional<minisign::Prehash> prehash() {
        return prehash_ ? std::optional(prehash_->finish()) : std::nullopt;
    }

    long status = 0;
    std::string reason;
    bool too_large = false;
    std::vector<unsigned char> buffer;

private:
    const PieceCallback& on_piece_;
    std::optional<std::uint64_t> total_;
    std::optional<minisign::PrehashState> prehash_;
};

}  // namespace

std::expected<std::vector<unsigned char>, UpdateError> download_archive(const PendingUpdate& update,
                                                                        const PieceCallback& on_piece,
                                                                        const CompletionCallback& on_complete) {
    if (update.download_url.scheme() != "https" && !update.dangerous_insecure_transport_protocol) {
        log::warn("the update download URL {} does not use the `https` protocol", update.download_url.href());
    }
    const Headers headers = with_accept(update.headers, "application/octet-stream");
    auto client = HttpClient::create(update.http);
    if (!client) return std::unexpected(UpdateError::transport(client.error()));

    ArchiveReader reader(on_piece, update.signs_prehash());
    auto head = client->get(update.download_url, headers, reader);
    // Checked before the result of `get`, so a transfer the reader stopped is reported as too
    // large rather than as a transport failure.
    if (reader.too_large) {
        return std::unexpected(
            UpdateError::too_large("update archive", archive_size_limit).with_detail(update.download_url.href()));
    }
    if (!head) return std::unexpected(UpdateError::transport(head.error()));
    if (reader.status < 200 || reader.status > 299) {
        return std::unexpected(UpdateError::download_status(static_cast<int>(reader.status), reader.reason)
                                   .with_detail(update.download_url.href()));
    }
    // Called when the download finishes, before the signature is checked.
    if (on_complete) on_complete();
    if (auto verified = update.verify_archive(reader.buffer, reader.prehash()); !verified) {
        return std::unexpected(verified.error());
    }
    return std::move(reader.buffer);
}

}  // namespace tamsel::updater
