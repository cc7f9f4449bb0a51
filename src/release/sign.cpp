/*
 * Produces minisign-format signatures for release archives with libsodium's Ed25519.
 * archive_version reads a gzip tar archive, checks every entry path against the installer's rule,
 * and takes the version from the program found directly below the top folder. sign_file hashes a
 * file in blocks, builds a tab-separated trusted comment with the timestamp, file name and
 * version, and passes both to sign_digest, which writes the four-line signature text.
 */
#include "release/sign.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sodium.h>

#include <fstream>
#include <optional>
#include <vector>

#include "platform/unique_handle.hpp"
#include "updater/trust/base64.hpp"
#include "updater/install/entry_path.hpp"
#include "updater/install/program.hpp"

namespace tamsel::release {
namespace {

namespace minisign = updater::minisign;
using ArchiveReader = platform::UniqueHandle<archive*, archive_read_free>;

// Programs are a few megabytes; a larger entry is not read for its note.
constexpr la_int64_t program_size_limit = 512 << 20;

}  // namespace

std::expected<std::string, std::string> archive_version(const std::filesystem::path& file) {
    ArchiveReader reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // 64 * 1024 is the block size libarchive reads from the file.
    if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return std::unexpected(fmt::format("cannot read {}: {}", file.string(), archive_error_string(reader.get())));
    }
    // Every entry passes the installer's own rule, so nothing is signed that
    // the program would refuse for its paths.
    updater::EntryPathRule rule;
    std::optional<std::string> version;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // ARCHIVE_WARN still yields a usable header, so only worse statuses stop the read.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return std::unexpected(
                fmt::format("cannot read {}: {}", file.string(), archive_error_string(reader.get())));
        }
        const char* path = archive_entry_pathname(entry);
        if (path == nullptr) return std::unexpected(fmt::format("{} holds an entry without a path", file.string()));
        auto split = rule.check(path);
        if (!split) return std::unexpected(fmt::format("{}: {}", file.string(), split.error().message()));
        // `below` holds the path components under the top folder, so the program must sit exactly
        // one level down and be a regular file.
        const bool is_program = split->below.size() == 1 && split->below.front() == program_file &&
                                archive_entry_filetype(entry) == AE_IFREG;
        // Skipped entries are still path-checked on later loop turns. If the only program is over
        // 512 MiB, the loop ends with the "holds no program" error. Once a version is found, later
        // program entries are not read.
        if (!is_program || version || archive_entry_size(entry) > program_size_limit) continue;
        // The buffer is sized from the header, and the entry is read in one call; anything short
        // of that size is an error.
        std::vector<unsigned char> program(static_cast<std::size_t>(archive_entry_size(entry)));
        if (archive_read_data(reader.get(), program.data(), program.size()) !=
            static_cast<la_ssize_t>(program.size())) {
            return std::unexpected(fmt::format("cannot read {} in {}", path, file.string()));
        }
        auto read = updater::read_program(program);
        if (!read) return std::unexpected(fmt::format("{} in {}: {}", path, file.string(), read.error()));
        version = std::move(read->version);
    }
    if (!version) {
        return std::unexpected(
            fmt::format("{} holds no program `{}` below its top folder", file.string(), program_file));
    }
    return *version;
}

std::string trusted_comment(std::int64_t timestamp, std::string_view file, std::string_view version,
                            std::span<const TrustedField> more) {
    // Example: timestamp 100, file app.tar.gz and version 1.2.0 give
    // "timestamp:100\tfile:app.tar.gz\tversion:1.2.0". Each extra field adds a tab, then its label
    // and value with nothing between them, so the label carries its own colon.
    std::string comment = fmt::format("timestamp:{}\tfile:{}\tversion:{}", timestamp, file, version);
    for (const TrustedField& field : more) comment += fmt::format("\t{}{}", field.label, field.value);
    return comment;
}

std::string sign_digest(const minisign::Prehash& digest, const SecretKey& key, std::string_view trusted_comment) {
    // The record is the algorithm bytes "ED", then the key id, then the signature. The array
    // starts zeroed past the two letters.
    std::array<unsigned char, minisign::signature_record_size> record{'E', 'D'};
    std::copy(key.key_id.begin(), key.key_id.end(), record.begin() + minisign::algorithm_size);
    unsigned char* signature = record.data() + minisign::algorithm_size + minisign::key_id_size;
    // The signature covers the prehashed digest, not the file's bytes.
    crypto_sign_detached(signature, nullptr, digest.data(), digest.size(), key.secret.data());

    // The global signature covers the first signature followed by the trusted comment. This binds
    // the comment to that signature, so the comment cannot be swapped without breaking
    // verification.
    std::vector<unsigned char> global_message(signature, signature + minisign::signature_size);
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<unsigned char, minisign::signature_size> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), key.secret.data());

    // The four lines are: the untrusted comment, the base64 record, the trusted comment after its
    // prefix, and the base64 global signature.
    return fmt::format("untrusted comment: signature from tamsel-release secret key\n{}\n{}{}\n{}\n",
                       updater::encode_base64(record), minisign::trusted_comment_prefix, trusted_comment,
                       updater::encode_base64(global));
}

std::expected<std::string, std::string> sign_file(const std::filesystem::path& file, const SecretKey& key,
                                                  std::string_view version, std::int64_t timestamp) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot read {}", file.string()));
    minisign::PrehashState prehash;
    std::vector<char> block(1 << 20);
    // The last partial block fails the read but has gcount above zero, so it is still hashed. For
    // example, 2.5 MiB gives two full blocks, then 0.5 MiB, and then the loop stops.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        prehash.update({reinterpret_cast<const unsigned char*>(block.data()), static_cast<std::size_t>(in.gcount())});
    }
    // bad() separates a real I/O error from the normal end-of-file failure at the end of the loop.
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", file.string()));
    // Only the file name, not its directory, goes into the trusted comment.
    return sign_digest(prehash.finish(), key, trusted_comment(timestamp, file.filename().string(), version));
}

}  // namespace tamsel::release
