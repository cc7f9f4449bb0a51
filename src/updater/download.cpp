#include "updater/download.hpp"

#include "log/log.hpp"

namespace tamsel::updater {
namespace {

class ArchiveReader : public ResponseReader {
public:
    explicit ArchiveReader(const PieceCallback& on_piece) : on_piece_(on_piece) {}

    bool on_head(const ResponseHead& head) override {
        status = head.status;
        reason = head.reason;
        if (status < 200 || status > 299) return false;
        if (auto length = head.header("Content-Length")) total_ = parse_content_length(*length);
        return true;
    }
    bool on_body(std::span<const char> piece) override {
        if (on_piece_) on_piece_(piece.size(), total_);
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        return true;
    }

    long status = 0;
    std::string reason;
    std::vector<unsigned char> buffer;

private:
    const PieceCallback& on_piece_;
    std::optional<std::uint64_t> total_;
};

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t total = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
        total = total * 10 + digit;
    }
    return total;
}

std::expected<std::vector<unsigned char>, UpdateError> download_archive(const PendingUpdate& update,
                                                                        const PieceCallback& on_piece,
                                                                        const CompletionCallback& on_complete) {
    if (update.download_url.scheme() != "https" && !update.dangerous_insecure_transport_protocol) {
        log::warn("the update download URL {} does not use the `https` protocol", update.download_url.href());
    }
    const Headers headers = with_accept(update.headers, "application/octet-stream");
    auto client = HttpClient::create(update.http);
    if (!client) return std::unexpected(UpdateError::transport(client.error()));

    ArchiveReader reader(on_piece);
    auto head = client->get(update.download_url, headers, reader);
    if (!head) return std::unexpected(UpdateError::transport(head.error()));
    if (reader.status < 200 || reader.status > 299) {
        return std::unexpected(UpdateError::download_status(static_cast<int>(reader.status), reader.reason));
    }
    if (on_complete) on_complete();
    if (auto verified = update.verify_archive(reader.buffer); !verified) return std::unexpected(verified.error());
    return std::move(reader.buffer);
}

}  // namespace tamsel::updater
