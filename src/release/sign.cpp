#include "release/sign.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sodium.h>

#include <fstream>
#include <vector>

#include "platform/unique_handle.hpp"
#include "release/version_note.hpp"
#include "updater/base64.hpp"

namespace tamsel::release {
namespace {

namespace minisign = updater::minisign;
using ArchiveReader = platform::UniqueHandle<archive*, archive_read_free>;

// Programs are a few megabytes; a larger entry is not read for its note.
constexpr la_int64_t program_size_limit = 512 << 20;

// The entry's path below its top folder.
std::string_view below_top(std::string_view path) {
    while (path.starts_with("./")) path.remove_prefix(2);
    const std::size_t slash = path.find('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
}

}  // namespace

std::expected<std::string, std::string> archive_version(const std::filesystem::path& file) {
    ArchiveReader reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return std::unexpected(fmt::format("cannot read {}: {}", file.string(), archive_error_string(reader.get())));
    }
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return std::unexpected(
                fmt::format("cannot read {}: {}", file.string(), archive_error_string(reader.get())));
        }
        const char* path = archive_entry_pathname(entry);
        if (path == nullptr || below_top(path) != program_file || archive_entry_filetype(entry) != AE_IFREG) continue;
        if (archive_entry_size(entry) > program_size_limit) break;
        std::vector<unsigned char> program(static_cast<std::size_t>(archive_entry_size(entry)));
        if (archive_read_data(reader.get(), program.data(), program.size()) !=
            static_cast<la_ssize_t>(program.size())) {
            return std::unexpected(fmt::format("cannot read {} in {}", path, file.string()));
        }
        auto version = read_version_note(program);
        if (!version) return std::unexpected(fmt::format("{} in {}: {}", path, file.string(), version.error()));
        return *version;
    }
    return std::unexpected(fmt::format("{} holds no program `{}` below its top folder", file.string(), program_file));
}

std::expected<std::string, std::string> sign_file(const std::filesystem::path& file, const SecretKey& key,
                                                  std::string_view version, std::int64_t timestamp) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot read {}", file.string()));
    minisign::PrehashState prehash;
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        prehash.update({reinterpret_cast<const unsigned char*>(block.data()), static_cast<std::size_t>(in.gcount())});
    }
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", file.string()));
    const minisign::Prehash digest = prehash.finish();

    std::array<unsigned char, minisign::signature_record_size> record{'E', 'D'};
    std::copy(key.key_id.begin(), key.key_id.end(), record.begin() + minisign::algorithm_size);
    unsigned char* signature = record.data() + minisign::algorithm_size + minisign::key_id_size;
    crypto_sign_detached(signature, nullptr, digest.data(), digest.size(), key.secret.data());

    const std::string trusted_comment =
        fmt::format("timestamp:{}\tfile:{}\tversion:{}", timestamp, file.filename().string(), version);
    std::vector<unsigned char> global_message(signature, signature + minisign::signature_size);
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<unsigned char, minisign::signature_size> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), key.secret.data());

    return fmt::format("untrusted comment: signature from tamsel-release secret key\n{}\n{}{}\n{}\n",
                       updater::encode_base64(record), minisign::trusted_comment_prefix, trusted_comment,
                       updater::encode_base64(global));
}

}  // namespace tamsel::release
