/*
 * Rebuilds a release tree from the installed base and a bsdiff-style delta. apply_delta checks the
 * magic and the stated tree size. next_frame then decompresses the control, difference and extra
 * frames in that order, each capped by the tree size, and consumes each from the front of the
 * remaining bytes. The control triples then drive a single pass that writes the tree from front to
 * back. Every step is checked against the tree, the base and both streams before any of its bytes
 * are written.
 */
#include "updater/install/delta.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <limits>

#include "platform/unique_handle.hpp"

namespace tamsel::updater {
namespace {

using DecompressionContext = platform::UniqueHandle<ZSTD_DCtx*, ZSTD_freeDCtx>;
using Bytes = std::vector<unsigned char>;
// Each control triple takes 24 bytes: three 8-byte numbers.
constexpr std::size_t triple_size = 3 * sizeof(std::int64_t);

UpdateError refused(const std::string& why) {
    return UpdateError::io("the delta cannot be applied: " + why, std::make_error_code(std::errc::invalid_argument));
}

// Little endian: at[7] is shifted in first, so it becomes the most significant byte. The bytes 01
// 00 00 00 00 00 00 00 read as 1.
std::uint64_t read_u64(const unsigned char* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// The next zstd frame of `rest`, decompressed into exactly the size it
// states, which may be no more than `limit`.
std::expected<Bytes, UpdateError> next_frame(std::span<const unsigned char>& rest, std::uint64_t limit,
                                             std::string_view name) {
    // This is the compressed length of the first frame only, so the frames after it stay in `rest`
    // for the next call.
    const std::size_t length = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
    if (ZSTD_isError(length)) return std::unexpected(refused(fmt::format("its {} stream is not a zstd frame", name)));
    const unsigned long long stated = ZSTD_getFrameContentSize(rest.data(), length);
    // A frame must carry its size in its header, so the output buffer is sized from that figure
    // and bounded by `limit` before anything is decompressed.
    if (stated == ZSTD_CONTENTSIZE_ERROR || stated == ZSTD_CONTENTSIZE_UNKNOWN || stated > limit) {
        return std::unexpected(refused(fmt::format("its {} stream states no size, or one beyond {} bytes", name, limit)));
    }
    DecompressionContext context(ZSTD_createDCtx());
    if (!context) return std::unexpected(refused("zstd could not start"));
    Bytes out(static_cast<std::size_t>(stated));
    const std::size_t size = ZSTD_decompressDCtx(context.get(), out.data(), out.size(), rest.data(), length);
    // A frame that yields fewer bytes than it states is refused, as well as one that fails to
    // decode.
    if (ZSTD_isError(size) || size != out.size()) {
        return std::unexpected(refused(fmt::format("its {} stream: {}", name,
                                                   ZSTD_isError(size) ? ZSTD_getErrorName(size) : "a wrong size")));
    }
    // The caller's span moves past the frame only on success.
    rest = rest.subspan(length);
    return out;
}

}  // namespace

std::expected<Bytes, UpdateError> apply_delta(std::span<const unsigned char> base, std::span<const unsigned char> delta,
                                              std::uint64_t tree_size) {
    const std::size_t header = delta_magic.size() + sizeof(std::uint64_t);
    if (delta.size() < header || !std::equal(delta_magic.begin(), delta_magic.end(), delta.begin())) {
        return std::unexpected(refused("it is not a delta of this program"));
    }
    if (read_u64(delta.data() + delta_magic.size()) != tree_size) {
        return std::unexpected(refused("it rebuilds another size than its signature says"));
    }
    // Keeps (tree_size + 1) * triple_size from overflowing size_t. For example, a tree_size of 100
    // allows up to 101 triples, or 2424 control bytes.
    if (tree_size > std::numeric_limits<std::size_t>::max() / triple_size - 1) {
        return std::unexpected(refused("its tree is too large"));
    }
    // A delta needs no more triples than its tree has bytes, and one more;
    // the other streams are no longer than the tree.
    std::span<const unsigned char> rest = delta.subspan(header);
    auto control = next_frame(rest, (tree_size + 1) * triple_size, "control");
    if (!control) return std::unexpected(control.error());
    auto difference = next_frame(rest, tree_size, "difference");
    if (!difference) return std::unexpected(difference.error());
    auto extra = next_frame(rest, tree_size, "extra");
    if (!extra) return std::unexpected(extra.error());
    if (!rest.empty()) return std::unexpected(refused("it goes on after its three streams"));
    if (control->size() % triple_size != 0) return std::unexpected(refused("its control stream is cut off"));

    Bytes tree(static_cast<std::size_t>(tree_size));
    std::uint64_t made = 0, from_difference = 0, from_extra = 0;
    std::int64_t at_base = 0;
    for (std::size_t i = 0; i < control->size(); i += triple_size) {
        const auto add = static_cast<std::int64_t>(read_u64(control->data() + i));
        const auto copy = static_cast<std::int64_t>(read_u64(control->data() + i + 8));
        const auto seek = static_cast<std::int64_t>(read_u64(control->data() + i + 16));
        const auto base_size = static_cast<std::int64_t>(base.size());
        // `made` never exceeds tree_size, so these subtractions cannot wrap. `copy` is checked
        // against what is left once `add` bytes are placed.
        if (add < 0 || copy < 0 || static_cast<std::uint64_t>(add) > tree_size - made ||
            static_cast<std::uint64_t>(copy) > tree_size - made - static_cast<std::uint64_t>(add)) {
            return std::unexpected(refused("a step of it goes beyond its tree"));
        }
        // The base place is tested on every step, even one that adds nothing. So a backward seek
        // that left it below 0 or past the base is refused here, one step after it happened.
        if (at_base < 0 || at_base > base_size || add > base_size - at_base ||
            static_cast<std::uint64_t>(add) > difference->size() - from_difference ||
            static_cast<std::uint64_t>(copy) > extra->size() - from_extra) {
            return std::unexpected(refused("a step of it reaches outside the installed release or its streams"));
        }
        // The new bytes are the base bytes plus the difference bytes, modulo 256. A base of "abc"
        // with a difference of 1, 1, 1 and an add of 3 gives "bcd".
        for (std::int64_t k = 0; k < add; ++k) {
            tree[made + static_cast<std::uint64_t>(k)] = static_cast<unsigned char>(
                base[static_cast<std::size_t>(at_base + k)] + (*difference)[from_difference + static_cast<std::uint64_t>(k)]);
        }
        made += static_cast<std::uint64_t>(add);
        from_difference += static_cast<std::uint64_t>(add);
        // The `copy` new bytes go straight after the bytes just added. The difference stream is
        // not used for them, and the base place does not move.
        std::copy_n(extra->begin() + static_cast<std::ptrdiff_t>(from_extra), copy,
                    tree.begin() + static_cast<std::ptrdiff_t>(made));
        made += static_cast<std::uint64_t>(copy);
        from_extra += static_cast<std::uint64_t>(copy);
        // The place is at least 0 here, so only a forward seek can overflow it.
        if (seek > std::numeric_limits<std::int64_t>::max() - at_base - add) {
            return std::unexpected(refused("a step of it seeks beyond any base"));
        }
        at_base += add + seek;
    }
    // Each stream must be used up exactly. With a tree_size of 5, the single triple (3, 2, 0) and
    // streams of 3 and 2 bytes pass this test.
    if (made != tree_size || from_difference != difference->size() || from_extra != extra->size()) {
        return std::unexpected(refused("its streams do not make up its tree"));
    }
    return tree;
}

}  // namespace tamsel::updater
