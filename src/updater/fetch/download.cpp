#include "updater/fetch/download.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <new>
#include <shared_mutex>
#include <thread>

#include "log/log.hpp"
#include "updater/trust/minisign.hpp"

namespace tamsel::updater {
namespace {

// The archive buffer, filled by the download, and the digest that a
// prehashed signature signs, computed on a second thread while the buffer
// fills, so that verifying adds next to nothing to the download.
class ArchiveBuffer {
public:
    explicit ArchiveBuffer(bool prehash) {
        if (!prehash) return;
        try {
            hasher_ = std::jthread([this](const std::stop_token& stop) { hash_until(stop); });
        } catch (const std::system_error& error) {
            log::debug("no thread to hash the archive as it arrives ({}); verification hashes it whole", error.what());
        }
    }
    ArchiveBuffer(const ArchiveBuffer&) = delete;
    ArchiveBuffer& operator=(const ArchiveBuffer&) = delete;
    ~ArchiveBuffer() { stop(); }

    void append(std::span<const unsigned char> piece) {
        if (bytes_.size() + piece.size() > bytes_.capacity()) {
            // Moving the bytes: the hasher must not be reading them.
            std::unique_lock moving(lock_);
            bytes_.insert(bytes_.end(), piece.begin(), piece.end());
        } else {
            // Past what is published, which is all the hasher reads.
            bytes_.insert(bytes_.end(), piece.begin(), piece.end());
        }
        published_.store(bytes_.size(), std::memory_order_release);
        arrived_.notify_one();
    }
    std::size_t size() const { return bytes_.size(); }

    // The digest of everything appended, when a hasher ran.
    std::optional<minisign::Prehash> prehash() {
        if (!hasher_.joinable()) return std::nullopt;
        stop();
        return digest_;
    }
    std::vector<unsigned char> take() {
        stop();
        return std::move(bytes_);
    }

private:
    void hash_until(const std::stop_token& stop) {
        minisign::PrehashState state;
        std::size_t hashed = 0;
        std::shared_lock reading(lock_);
        while (true) {
            arrived_.wait(reading, stop, [&] { return published_.load(std::memory_order_acquire) > hashed; });
            const std::size_t end = published_.load(std::memory_order_acquire);
            if (end == hashed && stop.stop_requested()) break;
            state.update({bytes_.data() + hashed, end - hashed});
            hashed = end;
        }
        digest_ = state.finish();
    }
    void stop() {
        if (!hasher_.joinable()) return;
        hasher_.request_stop();
        hasher_.join();
    }

    std::vector<unsigned char> bytes_;
    std::atomic<std::size_t> published_{0};
    std::shared_mutex lock_;
    std::condition_variable_any arrived_;
    minisign::Prehash digest_{};
    std::jthread hasher_;
};

// Reads the body into the archive buffer, up to the archive's size limit.
class ArchiveReader : public ResponseReader {
public:
    ArchiveReader(const PieceCallback& on_piece, ArchiveBuffer& buffer) : on_piece_(on_piece), buffer_(buffer) {}

    bool on_head(const ResponseHead& head) override {
        status = head.status;
        reason = head.reason;
        if (status < 200 || status > 299) return false;
        total_ = head.content_length();
        // An announced length is the server's word, not its bytes: it refuses
        // what is too large, but the buffer grows only as bytes arrive.
        too_large = total_ > archive_size_limit;
        return !too_large;
    }
    bool on_body(std::span<const char> piece) override {
        if (on_piece_) on_piece_(piece.size(), total_);
        too_large = buffer_.size() + piece.size() > archive_size_limit;
        if (too_large) return false;
        buffer_.append({reinterpret_cast<const unsigned char*>(piece.data()), piece.size()});
        return true;
    }

    long status = 0;
    std::string reason;
    bool too_large = false;

private:
    const PieceCallback& on_piece_;
    ArchiveBuffer& buffer_;
    std::optional<std::uint64_t> total_;
};

// The body at `address` whole, with the archive's rules: https kept through
// redirects, the size limit, the status that says why. With `digest`, the
// digest a prehashed signature signs is computed as the body arrives.
std::expected<std::vector<unsigned char>, UpdateError> fetch(const PendingUpdate& update, const url::Url& address,
                                                             const PieceCallback& on_piece,
                                                             std::optional<minisign::Prehash>* digest) {
    if (address.scheme() != "https" && !update.dangerous_insecure_transport_protocol) {
        log::warn("the update download URL {} does not use the `https` protocol", address.href());
    }
    const Headers headers = with_accept(update.headers, "application/octet-stream");
    // An https archive stays https through its redirects, as the manifest does.
    HttpSettings http = update.http;
    http.https_redirects_only = address.scheme() == "https" && !update.dangerous_insecure_transport_protocol;
    auto client = HttpClient::create(http);
    if (!client) return std::unexpected(UpdateError::transport(client.error()));

    ArchiveBuffer buffer(digest != nullptr);
    ArchiveReader reader(on_piece, buffer);
    auto head = client->get(address, headers, reader);
    if (reader.too_large) {
        return std::unexpected(
            UpdateError::too_large("update archive", archive_size_limit).with_detail(address.href()));
    }
    if (!head) return std::unexpected(UpdateError::transport(head.error()));
    if (reader.status < 200 || reader.status > 299) {
        return std::unexpected(
            UpdateError::download_status(static_cast<int>(reader.status), reader.reason).with_detail(address.href()));
    }
    if (digest != nullptr) *digest = buffer.prehash();
    return buffer.take();
}

}  // namespace

std::expected<std::vector<unsigned char>, UpdateError> download_archive(const PendingUpdate& update,
                                                                        const PieceCallback& on_piece,
                                                                        const CompletionCallback& on_complete) {
    std::optional<minisign::Prehash> prehash;
    auto archive = fetch(update, update.download_url, on_piece, signs_prehash(update.signature) ? &prehash : nullptr);
    if (!archive) return archive;
    if (on_complete) on_complete();
    if (auto verified = update.verify_archive(*archive, prehash); !verified) return std::unexpected(verified.error());
    return archive;
}

std::expected<std::vector<unsigned char>, UpdateError> download_unverified(const PendingUpdate& update,
                                                                           const url::Url& address) {
    return fetch(update, address, {}, nullptr);
}

}  // namespace tamsel::updater
