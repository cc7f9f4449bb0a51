// Deltas between canonical trees: small for a change, even one that shifts
// an executable's addresses; nothing but the exact target comes out of one,
// and nothing of one is trusted before its own signature is.
#include "release/bsdiff.hpp"

#include <gtest/gtest.h>

#include <random>

#include "release/keys.hpp"
#include "release/sign.hpp"
#include "support/fake_program.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "updater/install/delta.hpp"
#include "updater/install/tree_archive.hpp"
#include "updater/trust/delta_trust.hpp"
#include "updater/trust/minisign.hpp"

namespace {

using namespace tamsel;
using namespace tamsel::updater;
using Bytes = std::vector<unsigned char>;

// A seeded mt19937 makes every call with the same seed return the same bytes. Each byte keeps the
// low 8 bits of one draw.
Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) byte = static_cast<unsigned char>(random());
    return out;
}

// A base whose second half is a table of 32-bit addresses, and the same
// after a change that moved everything by 100 bytes: a changed part, an
// insertion, and every address raised by 100, as a rebuilt program has them.
std::pair<Bytes, Bytes> releases() {
    // Builds the base as 1 MiB of random bytes.
    Bytes base = random_bytes(1 << 20, 1);
    // The table fills the second 512 KiB, 131072 four-byte slots, with i wrapping through them
    // twice. The second pass overwrites the first, so slot k ends as 0x400000 + 16*(k + 131072),
    // e.g. slot 0 holds 0x600000. Addresses are stored in host byte order.
    for (std::uint32_t i = 0; i < (1 << 18); ++i) {
        const std::uint32_t address = 0x400000 + 16 * i;
        std::memcpy(base.data() + base.size() - (1 << 20) / 2 + (i % ((1 << 20) / 8)) * 4, &address, 4);
    }
    Bytes target = base;
    // The changed part: 400 bytes at offsets 1000 to 1399, each XORed with 0x5a.
    for (std::size_t i = 1000; i < 1400; ++i) target[i] ^= 0x5a;
    const Bytes inserted = random_bytes(100, 2);
    // The insertion lands before the table, so the whole table moves 100 bytes later and the
    // target grows to 1048676 bytes.
    target.insert(target.begin() + 200000, inserted.begin(), inserted.end());
    // Starts at target.size() - 512 KiB, which is 524388, the table's start after the insertion.
    // Each 4-byte address is raised by 100, and the condition stops before any partial word.
    for (std::size_t at = target.size() - (1 << 20) / 2; at + 4 <= target.size(); at += 4) {
        std::uint32_t address = 0;
        std::memcpy(&address, target.data() + at, 4);
        address += 100;
        std::memcpy(target.data() + at, &address, 4);
    }
    return {base, target};
}

// A zstd frame that states a size of 1 GiB and holds one byte.
Bytes frame_stating_a_gibibyte() {
    Bytes frame{0x28, 0xB5, 0x2F, 0xFD, 0xE0};
    // The stated size, 1 << 30, is appended as 8 bytes, least significant first.
    for (int i = 0; i < 8; ++i) frame.push_back(static_cast<unsigned char>((std::uint64_t{1} << 30) >> (8 * i)));
    frame.insert(frame.end(), {0x0B, 0x00, 0x00, 0x00});  // the last block: one byte, repeated once
    return frame;
}

TEST(Delta, RebuildsTheTargetAndRefusesWhatBreaksItsRules) {
    const auto [base, target] = releases();
    auto delta = release::make_delta(base, target);
    ASSERT_TRUE(delta) << delta.error();
    // The target is 1048676 bytes, so the delta must stay under 20973 bytes even though every
    // table word changed.
    EXPECT_LT(delta->size(), target.size() / 50) << delta->size();
    // apply_delta is given the expected size of the result, which the cases below vary.
    EXPECT_EQ(apply_delta(base, *delta, target.size()).value(), target);
    // A release that adds no new bytes has empty streams, which are no one's memory.
    EXPECT_EQ(apply_delta(base, release::make_delta(base, base).value(), base.size()).value(), base);
    // Another base gives another tree: the digest its signature names refuses it.
    Bytes other_base = base;
    other_base[5] ^= 1;
    // Applying to a different base still succeeds but yields other bytes, so catching a wrong base
    // rests on the tree digest checked by verify_delta, not on apply_delta.
    EXPECT_NE(apply_delta(other_base, *delta, target.size()).value(), target);

    Bytes cut = *delta;
    // Keeps only the first half of the delta, ending it inside its streams.
    cut.resize(cut.size() / 2);
    Bytes flipped = *delta;
    // Flips a byte 20 from the end, inside the compressed streams.
    flipped[flipped.size() - 20] ^= 0xff;
    Bytes longer = *delta;
    longer.push_back(0);
    // Builds the bomb after the header layout this test assumes: the magic, the 8-byte result size
    // least significant first, then one frame per stream.
    Bytes bomb(delta_magic.begin(), delta_magic.end());
    for (int i = 0; i < 8; ++i) bomb.push_back(static_cast<unsigned char>(target.size() >> (8 * i)));
    // Each of the three streams is a frame claiming 1 GiB while holding one byte; apply_delta must
    // refuse the claim rather than reserve that much.
    for (int stream = 0; stream < 3; ++stream) {
        const Bytes frame = frame_stating_a_gibibyte();
        bomb.insert(bomb.end(), frame.begin(), frame.end());
    }
    struct Case {
        std::string name;
        Bytes delta;
        std::uint64_t size;
        std::string says;
    };
    const Case cases[] = {
        {"cut off", cut, target.size(), "stream"},
        {"a byte changed", flipped, target.size(), "stream"},
        {"more after its streams", longer, target.size(), "goes on after"},
        {"another size than its signature", *delta, target.size() + 1, "another size"},
        {"not a delta", Bytes{'n', 'o', 'p', 'e'}, target.size(), "not a delta"},
        {"streams that state a gibibyte", bomb, target.size(), "beyond"},
    };
    // Every case must fail, and its message must contain the phrase in says.
    for (const auto& c : cases) {
        auto applied = apply_delta(base, c.delta, c.size);
        ASSERT_FALSE(applied) << c.name;
        EXPECT_NE(applied.error().message().find(c.says), std::string::npos) << c.name << ": "
                                                                             << applied.error().message();
    }
}

TEST(Delta, ItsOwnSignatureBindsEverythingItIsFor) {
    if (!fakes::minisign_available()) GTEST_SKIP() << "minisign is not installed";
    const fakes::SigningKey signer;
    // The callback is the passphrase source for reading the secret key.
    const auto key = release::read_secret_key(signer.secret_key_file(), [] { return std::string(); });
    ASSERT_TRUE(key) << key.error();
    const auto [base, target] = releases();
    const Bytes delta = release::make_delta(base, target).value();
    const std::string base_digest = tree_digest(base);
    // Signs a prehash of the delta with a trusted comment that binds version, source release,
    // platform, base and target digests, and size. Each case below varies one of these and keeps
    // the rest valid.
    auto signature = [&](std::string version, std::string from, std::string size) {
        minisign::PrehashState prehash;
        prehash.update(delta);
        const release::TrustedField fields[] = {{delta_from_field, std::move(from)},
                                                {delta_platform_field, "linux-x86_64-app"},
                                                {delta_base_field, base_digest},
                                                {delta_tree_field, tree_digest(target)},
                                                {delta_size_field, std::move(size)}};
        return encode_base64(release::sign_digest(prehash.finish(), *key,
                                                  release::trusted_comment(1, "x.delta", version, fields)));
    };
    const std::string public_key = signer.public_key();
    // Describes the installed side: its version, its platform and the digest of its tree. A delta
    // is accepted only if its signature names the same values.
    const DeltaBinding binding{"0.1.0", "linux-x86_64-app", base_digest};
    const std::string size = std::to_string(target.size());

    // The last argument, 1 << 30, is the largest tree size accepted. The verified result carries
    // the tree size and digest the signature names.
    auto good = verify_delta(delta, signature("0.2.0", "0.1.0", size), {public_key, "0.2.0", false}, binding, 1 << 30);
    ASSERT_TRUE(good) << good.error().describe();
    EXPECT_EQ(good->tree_size, target.size());
    EXPECT_EQ(good->tree_digest, tree_digest(target));

    Bytes changed = delta;
    changed.back() ^= 1;
    const platform::TemporaryDirectory scratch = fakes::scratch_directory();
    fakes::write_file(scratch / "x.delta", std::string(delta.begin(), delta.end()));
    const std::string target_digest = tree_digest(target);
    // A second, freshly made key signs the same delta file, so only the key differs from the good
    // case.
    const std::string other_key = encode_base64(fakes::SigningKey().sign(scratch / "x.delta", "version:0.2.0"));
    struct Case {
        std::string name;
        Bytes delta;
        std::string signature, announced;
        DeltaBinding binding;
        std::string says;
    };
    // Each case changes one thing from the good case: the delta bytes, the key, the announced
    // version, the release it was made from, the platform, the installed tree's digest, or the
    // signed size.
    const Case cases[] = {
        {"a byte of the delta changed", changed, signature("0.2.0", "0.1.0", size), "0.2.0", binding,
         "signature verification failed"},
        {"another key", delta, other_key, "0.2.0", binding, "different key"},
        {"another announced version", delta, signature("0.2.0", "0.1.0", size), "0.3.0", binding, "signed for version"},
        {"made from another release", delta, signature("0.2.0", "0.0.9", size), "0.2.0", binding, "delta-from:"},
        {"for another platform", delta, signature("0.2.0", "0.1.0", size), "0.2.0",
         {"0.1.0", "linux-aarch64-app", base_digest}, "platform:"},
        {"another installed tree", delta, signature("0.2.0", "0.1.0", size), "0.2.0",
         {"0.1.0", "linux-x86_64-app", target_digest}, "not the release it was made from"},
        {"a tree beyond the limit", delta, signature("0.2.0", "0.1.0", "99999999999"), "0.2.0", binding,
         "larger than"},
        {"no size", delta, signature("0.2.0", "0.1.0", "many"), "0.2.0", binding, "no digest and size"},
    };
    for (const auto& c : cases) {
        auto refused = verify_delta(c.delta, c.signature, {public_key, c.announced, false}, c.binding, 1 << 30);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_NE(refused.error().message().find(c.says), std::string::npos) << c.name << ": "
                                                                             << refused.error().message();
    }
}

// The same tree gives the same canonical bytes, whatever its files' times.
TEST(Delta, CanonicalTreeIgnoresTimesAndFollowsTheTree) {
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    // Builds one application tree: the marker file, an executable fake program and a data file in
    // lib.
    auto make = [&](const std::filesystem::path& app) {
        std::filesystem::create_directories(app / "lib");
        tamsel::fakes::write_file(app / "tamsel-app-dir", "");
        tamsel::fakes::write_file(app / "tamsel_desktop", tamsel::fakes::fake_program("0.1.0"));
        tamsel::fakes::write_file(app / "lib" / "data", "data");
        std::filesystem::permissions(app / "tamsel_desktop", std::filesystem::perms(0755));
    };
    make(dir / "a");
    make(dir / "b");
    // Ages one file in b by 48 hours, so a and b differ only in times.
    std::filesystem::last_write_time(dir / "b" / "lib" / "data",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    // The second argument names the program inside the tree.
    const auto a = canonical_tree(dir / "a", "tamsel_desktop");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(canonical_tree(dir / "b", "tamsel_desktop").value(), *a);
    tamsel::fakes::write_file(dir / "b" / "lib" / "added", "x");
    // Adding a file must change the canonical bytes.
    EXPECT_NE(canonical_tree(dir / "b", "tamsel_desktop").value(), *a);
}

}  // namespace
