// Deltas between canonical trees: small for a small change, and nothing but
// the exact target comes out of one.
#include "updater/delta.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/fake_program.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "updater/tree_archive.hpp"

namespace {

using namespace tamsel::updater;
using Bytes = std::vector<unsigned char>;

// Fills size bytes from a Mersenne twister seeded with seed, so each run sees the same data.
// Random bytes barely compress, so a small delta has to come from matching the base and not from
// compressing the target.
Bytes random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (auto& byte : out) byte = static_cast<unsigned char>(random());
    return out;
}

TEST(Delta, RebuildsTheTargetAndNothingElse) {
    // 2 << 20 is 2 MiB of base.
    const Bytes base = random_bytes(2 << 20, 1);
    Bytes target = base;
    // Every byte from offset 100000 up to 104095 is XORed with a nonzero value, so one contiguous
    // run of 4096 bytes differs and the rest of the target equals the base.
    for (std::size_t i = 100000; i < 104096; ++i) target[i] ^= 0x5a;  // one changed part
    auto delta = make_delta(base, target);
    ASSERT_TRUE(delta) << delta.error();
    // The bound is 2097152 / 100 = 20971 bytes. That is well above the 4096 changed bytes, but far
    // below what a copy of random data would take.
    EXPECT_LT(delta->size(), target.size() / 100);
    // The 8 MiB limit is four times the 2 MiB target, so the limit plays no part in this
    // successful apply.
    EXPECT_EQ(apply_delta(base, *delta, 8 << 20).value(), target);

    // Three damaged inputs follow: a base with one bit of byte 5 flipped, the delta cut to half
    // its length, and the delta with its middle byte inverted.
    Bytes other_base = base;
    other_base[5] ^= 1;
    Bytes cut = *delta;
    cut.resize(cut.size() / 2);
    Bytes flipped = *delta;
    flipped[flipped.size() / 2] ^= 0xff;
    struct Case {
        std::string name;
        Bytes base, delta;
        std::uint64_t limit;
    };
    // Every case must fail. The last one keeps the good base and delta and lowers the limit to 1
    // MiB, below the 2 MiB target, so only the size limit can refuse it.
    const Case cases[] = {
        {"another base", other_base, *delta, 8 << 20},    {"cut off", base, cut, 8 << 20},
        {"a byte changed", base, flipped, 8 << 20},       {"not zstd", base, Bytes{'n', 'o', 'p', 'e'}, 8 << 20},
        {"larger than the limit", base, *delta, 1 << 20},
    };
    for (const auto& c : cases) {
        auto applied = apply_delta(c.base, c.delta, c.limit);
        EXPECT_FALSE(applied) << c.name;
    }
}

// The same tree gives the same canonical bytes, whatever its files' times.
TEST(Delta, CanonicalTreeIgnoresTimesAndFollowsTheTree) {
    tamsel::platform::TemporaryDirectory dir = tamsel::fakes::scratch_directory();
    // Builds two identical minimal trees: the mark file, the program set to 0755, and lib/data.
    auto make = [&](const std::filesystem::path& app) {
        std::filesystem::create_directories(app / "lib");
        tamsel::fakes::write_file(app / "tamsel-app-dir", "");
        tamsel::fakes::write_file(app / "tamsel_desktop", tamsel::fakes::fake_program("0.1.0"));
        tamsel::fakes::write_file(app / "lib" / "data", "data");
        std::filesystem::permissions(app / "tamsel_desktop", std::filesystem::perms(0755));
    };
    make(dir / "a");
    make(dir / "b");
    // Moves b's lib/data 48 hours into the past, so the trees differ only in one file's time.
    std::filesystem::last_write_time(dir / "b" / "lib" / "data",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    const auto a = canonical_tree(dir / "a", "tamsel_desktop");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(canonical_tree(dir / "b", "tamsel_desktop").value(), *a);
    // An added file must change the result, which shows that the equality above did not come from
    // the content being ignored.
    tamsel::fakes::write_file(dir / "b" / "lib" / "added", "x");
    EXPECT_NE(canonical_tree(dir / "b", "tamsel_desktop").value(), *a);
}

}  // namespace
