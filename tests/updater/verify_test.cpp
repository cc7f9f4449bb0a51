// Verification against signatures made by the real minisign tool, and the
// failure of every malformed or tampered input with its message.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/pending_update.hpp"
#include "support/signing.hpp"
#include "updater/trust/base64.hpp"
#include "updater/check/check.hpp"
#include "updater/trust/minisign.hpp"

namespace {

using namespace tamsel::updater;
using tamsel::fakes::SigningKey;
using tamsel::fakes::write_file;

// Tests PendingUpdate::verify_archive against signatures made by the external minisign tool, along
// with the base64 decoder it relies on. The fixture makes a key pair, writes a fixed archive into
// a scratch directory and signs it on demand with a chosen trusted comment. Each test
// base64-encodes the resulting .minisig text, as a manifest would carry it, and checks the result
// or its exact message. Tampered inputs are built by decoding one line of the signature file,
// changing bytes and encoding it again, so each case reaches one chosen check. Every fixture test
// is skipped when minisign is not installed.
std::string to_text(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

// A key pair made by minisign without a password, and archives signed with it.
class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here ends SetUp before any key is made or any file written.
        if (!tamsel::fakes::minisign_available()) GTEST_SKIP() << "the minisign tool is not installed";
        key.emplace();
        pubkey = key->public_key();
        // The bytes are arbitrary. All that matters is that the signed file and the bytes handed
        // to verify_archive agree.
        archive = "archive bytes \x01\x02\x03, standing in for a gzip-compressed tar";
        write_file(dir / "archive.tar.gz", archive);
    }

    // Signs the archive with `comment` as the trusted comment; returns the .minisig text.
    std::string sign(const std::string& comment, bool legacy = false) {
        return key->sign(dir / "archive.tar.gz", comment, legacy);
    }

    // version is what the endpoint announced, which verify_archive compares with any version in
    // the trusted comment. require sets require_signed_version.
    PendingUpdate update(const std::string& signature_text, std::string version = "0.2.0", bool require = false) {
        PendingUpdate pending = tamsel::fakes::pending_update();
        pending.version = std::move(version);
        pending.signature = signature_text;
        pending.pubkey = pubkey;
        pending.require_signed_version = require;
        return pending;
    }

    std::expected<void, UpdateError> verify(const std::string& sig_file, std::string version = "0.2.0",
                                            bool require = false, std::string_view data = {}) {
        // An empty data argument means the fixture archive, so an empty archive cannot be passed
        // through this helper.
        std::string_view bytes = data.empty() ? std::string_view(archive) : data;
        return update(encode_base64(sig_file), std::move(version), require)
            .verify_archive({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    }

    // The directory is a member initialised before SetUp runs, so SetUp can write the archive into
    // it.
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    std::optional<SigningKey> key;
    std::string pubkey;
    std::string archive;
};

TEST_F(Minisign, TrustedCommentsAndSignedVersions) {
    struct Case {
        std::string comment;
        bool legacy;
        std::string announced;
        bool require;
        std::string error;  // empty: verifies
    };
    const std::string mismatch_020_021 =
        "The update was signed for version 0.2.0 but the update endpoint announced version 0.2.1. The endpoint "
        "response may have been tampered with to force installing a different release.";
    const std::string missing =
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
        "Re-sign and re-publish this release, or disable `requireSignedVersion`.";
    // Legacy signatures carry the version too. A comment without a version passes unless require
    // is set. Signed "vv1.2.3" matches an announced 1.2.3, but "vnightly" does not match
    // "nightly", and "nightly" matches itself as plain text. Build metadata counts as a
    // difference. Only the first version field is used. A field after a tab and a space, or a
    // capitalised "Version", is not read as a version.
    const Case cases[] = {
        {"timestamp:1797071400\tfile:archive.tar.gz\tversion:0.2.0", false, "0.2.0", true, ""},
        {"timestamp:1797071400\tfile:archive.tar.gz\tversion:0.2.0", true, "0.2.0", true, ""},
        {"timestamp:1797071400\tfile:archive.tar.gz\tversion:0.2.0", false, "0.2.1", false, mismatch_020_021},
        {"timestamp:1797071400\tfile:archive.tar.gz", false, "0.2.0", false, ""},
        {"timestamp:1797071400\tfile:archive.tar.gz", true, "0.2.0", true, missing},
        {"", false, "0.2.0", false, ""},
        {"version:vv1.2.3", false, "1.2.3", true, ""},
        {"version:1.2.3+build.5", false, "1.2.3", false,
         "The update was signed for version 1.2.3+build.5 but the update endpoint announced version 1.2.3. The "
         "endpoint response may have been tampered with to force installing a different release."},
        {"version:1.2.4", false, "1.2.3", false,
         "The update was signed for version 1.2.4 but the update endpoint announced version 1.2.3. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"version:0.2.0\tversion:9.9.9", false, "0.2.0", true, ""},
        {"timestamp:1\t version:9.9.9", false, "0.2.0", false, ""},
        {"timestamp:1\t version:9.9.9", false, "0.2.0", true, missing},
        {"Version:9.9.9", false, "0.2.0", false, ""},
        {"version:nightly", false, "nightly", false, ""},
        {"version:vnightly", false, "nightly", false,
         "The update was signed for version vnightly but the update endpoint announced version nightly. The endpoint "
         "response may have been tampered with to force installing a different release."},
    };
    for (const auto& c : cases) {
        // Each case is signed afresh with its own trusted comment.
        auto result = verify(sign(c.comment, c.legacy), c.announced, c.require);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.comment << ": " << result.error().message();
        } else {
            ASSERT_FALSE(result) << c.comment;
            EXPECT_EQ(result.error().message(), c.error);
        }
    }
}

TEST_F(Minisign, CrLfLineEndsVerifyLikeLf) {
    std::string file = sign("version:0.2.0");
    std::string crlf;
    // Turns each LF into CRLF, leaving every other character as it was.
    for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify(crlf));
}

// Replaces the base64 payload of line `index` (0-based) of a minisign file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    // Splits on '\n' and joins again with '\n' after every line, so CR characters are kept and the
    // result always ends in a newline. at throws if index is past the last line.
    std::vector<std::string> lines;
    std::stringstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string line_of(const std::string& file, std::size_t index) {
    std::stringstream in(file);
    std::string line;
    // Reads index + 1 lines and returns the last one read.
    for (std::size_t i = 0; i <= index; ++i) std::getline(in, line);
    return line;
}

std::string record_of(const std::string& file, std::size_t index) {
    // Assumes the line decodes; a line that is not base64 would dereference an empty result.
    return to_text(*decode_base64(line_of(file, index)));
}

TEST_F(Minisign, EveryFailureHasItsMessage) {
    const std::string good = sign("timestamp:1\tversion:0.2.0");
    ASSERT_TRUE(verify(good));
    const std::string invalid_encoding = "Invalid encoding in minisign data";
    const std::string unsupported = "This signature algorithm is not supported by this implementation";
    const std::string failed = "The signature verification failed";

    std::string record = record_of(good, 1);
    std::string other_algorithm = record;
    // Changing byte 1 is expected to give the unsupported-algorithm message. Flipping a bit of
    // byte 2 and zeroing everything from offset 10 is expected to give the different-key message.
    other_algorithm[1] = 'x';
    std::string other_key = record;
    other_key[2] ^= 1;
    for (std::size_t i = 10; i < record.size(); ++i) other_key[i] = 0;  // not even a plausible signature
    // S + L: the same signature for lax verifiers, refused by strict ones.
    static constexpr unsigned char group_order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    std::string malleated = record;
    unsigned carry = 0;
    // Adds the 32-byte table to the 32 bytes starting at offset 42, as little-endian numbers with
    // a carry from byte to byte. The last carry is dropped. The case below expects the plain
    // verification failure for this record.
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned sum = static_cast<unsigned char>(malleated[42 + i]) + group_order[i] + carry;
        malleated[42 + i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    // Changes only the timestamp in the trusted comment line, so the global signature no longer
    // matches it.
    std::string comment_changed = with_line(good, 2, "trusted comment: timestamp:2\tversion:0.2.0");
    std::string flipped_archive = archive;
    // Flips one bit of archive byte 5 while the signature stays intact.
    flipped_archive[5] ^= 0x01;

    struct Case {
        std::string name;
        std::string signature_text;  // as the manifest gives it (base64)
        std::string error;
        std::string archive = {};
    };
    const std::string b64 = encode_base64(good);
    // Errors from the outer decode give the symbol's character code and offset: a trailing newline
    // is symbol 10 at offset b64.size(). Structural errors in the decoded file all share one
    // generic message. A decoded text that is not UTF-8 is reported with its base64 form quoted.
    const Case cases[] = {
        {"trailing newline", b64 + "\n", "Invalid symbol 10, offset " + std::to_string(b64.size()) + "."},
        {"trailing space", b64 + " ", "Invalid symbol 32, offset " + std::to_string(b64.size()) + "."},
        {"last symbol with stray bits", "QUB=", "Invalid last symbol 66, offset 2."},
        {"one symbol too many", "QUJDR", "Invalid input length: 5"},
        {"padding missing", "QUJDRA", "Invalid padding"},
        {"empty", "", invalid_encoding},
        {"not UTF-8", encode_base64("\xff\xfe"),
         "The signature //4= could not be decoded, please check if it is a valid base64 string. The signature must "
         "be the contents of the `.sig` file generated by `tamsel-release sign`, as a string."},
        {"one line", encode_base64("untrusted comment: x"), invalid_encoding},
        {"no trusted comment line", encode_base64("untrusted comment: x\n" + line_of(good, 1) + "\n"),
         invalid_encoding},
        {"no global signature", encode_base64(with_line(good, 3, "")), invalid_encoding},
        {"signature line not base64", encode_base64(with_line(good, 1, "!!!")), invalid_encoding},
        {"signature too short", encode_base64(with_line(good, 1, encode_base64(record.substr(0, 73)))),
         invalid_encoding},
        {"global signature too long", encode_base64(with_line(good, 3, encode_base64(record_of(good, 3) + "x"))),
         invalid_encoding},
        {"prefix in capitals", encode_base64(with_line(good, 2, "Trusted comment: version:0.2.0")), invalid_encoding},
        {"unsupported algorithm", encode_base64(with_line(good, 1, encode_base64(other_algorithm))), unsupported},
        {"another key", encode_base64(with_line(good, 1, encode_base64(other_key))),
         "The signature was created with a different key than the one provided"},
        {"S + L", encode_base64(with_line(good, 1, encode_base64(malleated))), failed},
        {"trusted comment changed", encode_base64(comment_changed), failed},
        {"archive byte flipped", b64, failed, flipped_archive},
    };
    for (const auto& c : cases) {
        // An empty archive field means the fixture archive.
        const std::string& data = c.archive.empty() ? archive : c.archive;
        auto result =
            update(c.signature_text).verify_archive({reinterpret_cast<const unsigned char*>(data.data()), data.size()});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
}

TEST_F(Minisign, PublicKeySettingIsCheckedToo) {
    const std::string good = sign("version:0.2.0");
    const std::string key_file = to_text(*decode_base64(pubkey));
    std::string key_record = to_text(*decode_base64(line_of(key_file, 1)));
    std::string bad_algorithm = key_record;
    bad_algorithm[0] = 'X';
    // Public-key errors reuse the signature messages, including the "signature ... could not be
    // decoded" wording for a key whose decoded text is not UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {pubkey + "=", "Invalid padding"},
        {"RW*", "Invalid symbol 42, offset 2."},
        {encode_base64("untrusted comment\n"), "Invalid encoding in minisign data"},
        {encode_base64(with_line(key_file, 1, encode_base64(key_record.substr(1)))),
         "Invalid encoding in minisign data"},
        {encode_base64(with_line(key_file, 1, encode_base64(bad_algorithm))),
         "This signature algorithm is not supported by this implementation"},
        {encode_base64("\xc3("),
         "The signature wyg= could not be decoded, please check if it is a valid base64 "
         "string. The signature must be the contents of the `.sig` file generated by "
         "`tamsel-release sign`, as a string."},
    };
    for (const auto& [public_key, message] : cases) {
        PendingUpdate pending = update(encode_base64(good));
        pending.pubkey = public_key;
        auto result = pending.verify_archive({reinterpret_cast<const unsigned char*>(archive.data()), archive.size()});
        ASSERT_FALSE(result) << public_key;
        EXPECT_EQ(result.error().message(), message);
    }
}

TEST(Base64, DecodesCanonicalTextOnly) {
    // Only padded text in the standard alphabet is accepted. '-' is refused, and so is a last
    // symbol with leftover bits set, as in "QR==".
    EXPECT_EQ(to_text(*decode_base64("")), "");
    EXPECT_EQ(to_text(*decode_base64("QQ==")), "A");
    EXPECT_EQ(to_text(*decode_base64("QUI=")), "AB");
    EXPECT_EQ(to_text(*decode_base64("QUJD")), "ABC");
    EXPECT_EQ(to_text(*decode_base64("+/+/")), "\xfb\xff\xbf");
    // Length errors count symbols without the padding, so "QUJDR===" reports 5. A lone "=" and any
    // wrong amount of padding both give "Invalid padding".
    const std::pair<std::string_view, std::string_view> errors[] = {
        {"QUJD RA==", "Invalid symbol 32, offset 4."},
        {"QU=D", "Invalid symbol 61, offset 2."},
        {"QU-D", "Invalid symbol 45, offset 2."},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"Q", "Invalid input length: 1"},
        {"QUJDR===", "Invalid input length: 5"},
        {"QQ", "Invalid padding"},
        {"QUI==", "Invalid padding"},
        {"QUJD====", "Invalid padding"},
        {"=", "Invalid padding"},
    };
    for (const auto& [text, message] : errors) {
        auto decoded = decode_base64(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), message) << text;
    }
    // Lengths 0 to 6 cover each amount of padding, and each must decode back to the input.
    for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        EXPECT_EQ(to_text(*decode_base64(encode_base64(bytes))), bytes);
    }
}

}  // namespace
