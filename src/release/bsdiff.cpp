// The search for matches follows Colin Percival, "Naive differences of
// executable code" (2003): exact matches found in a suffix array of the
// base, then each extended forwards and backwards while at least half of its
// bytes agree, the overlap of two extensions split where it is best.
#include "release/bsdiff.hpp"

#include <divsufsort.h>
#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/unique_handle.hpp"
#include "updater/install/delta.hpp"

namespace tamsel::release {
namespace {

using Bytes = std::vector<unsigned char>;
using CompressionContext = platform::UniqueHandle<ZSTD_CCtx*, ZSTD_freeCCtx>;
using std::int64_t;

// A match of new bytes in the base must be this much longer than what the
// current alignment already matches to start a new step.
constexpr int64_t enough_better = 8;

// Writes little-endian, low byte first: 258 becomes 02 01 00 00 00 00 00 00.
void append_u64(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// sort() must succeed before run(). run() fills the three public streams: control_ gets three
// 64-bit values per step, difference_ gets the bytewise differences of spans copied from the base,
// and extra_ gets target bytes stored as they are.
class Differ {
public:
    // Holds spans, not copies, so base and target must outlive the Differ. The suffix array gets
    // one entry per base byte.
    Differ(std::span<const unsigned char> base, std::span<const unsigned char> target)
        : old_(base), new_(target), old_size_(static_cast<int64_t>(base.size())),
          new_size_(static_cast<int64_t>(target.size())), suffixes_(base.size()) {}

    // An empty base needs no suffix array. divsufsort returns 0 on success.
    bool sort() { return old_.empty() || divsufsort(old_.data(), suffixes_.data(), static_cast<saidx_t>(old_.size())) == 0; }

    // Each pass moves scan to the next exact match that the previous alignment (last_offset) does
    // not already explain. It then writes one step covering the target from last_scan up to that
    // match's backward extension. At the end of the target, a final step covers what is left.
    void run() {
        int64_t scan = 0, length = 0, position = 0, last_scan = 0, last_position = 0, last_offset = 0;
        while (scan < new_size_) {
            int64_t old_score = 0;
            // old_score counts the bytes of the window scan..scan+length that agree under the
            // previous alignment. scored only moves forward. When scan moves on by one, the
            // decrement below takes back the byte that leaves the window.
            for (int64_t scored = scan += length; scan < new_size_; ++scan) {
                length = longest_match(scan, position);
                for (; scored < scan + length; ++scored) {
                    if (agrees(scored + last_offset, scored)) ++old_score;
                }
                // With enough_better at 8, a 20-byte match where the old alignment agrees on 10
                // bytes starts a step (20 > 18). One where it agrees on 15 does not (20 is not
                // above 23), and the search moves on.
                if ((length == old_score && length != 0) || length > old_score + enough_better) break;
                if (agrees(scan + last_offset, scan)) --old_score;
            }
            // A match that the current alignment already explains in full writes no step. The next
            // pass skips past it, because scan grows by length.
            if (length == old_score && scan != new_size_) continue;

            // Forwards from the last match, backwards from this one.
            int64_t forward = 0;
            // Extends the last match forwards, scoring agreeing minus disagreeing bytes (same*2 -
            // i) and keeping the first highest score. For agree, agree, differ, agree the scores
            // run 1, 2, 1, 2, so forward is 2. At least half of the extended bytes agree.
            for (int64_t i = 0, same = 0, best = 0; last_scan + i < scan && last_position + i < old_size_;) {
                if (old_[at(last_position + i)] == new_[at(last_scan + i)]) ++same;
                ++i;
                if (same * 2 - i > best * 2 - forward) {
                    best = same;
                    forward = i;
                }
            }
            int64_t backward = 0;
            // At the end of the target there is no new match to extend backwards from.
            if (scan < new_size_) {
                // The same scoring runs backwards from the new match. It never reaches before
                // last_scan or before the start of the base.
                for (int64_t i = 1, same = 0, best = 0; scan >= last_scan + i && position >= i; ++i) {
                    if (old_[at(position - i)] == new_[at(scan - i)]) ++same;
                    if (same * 2 - i > best * 2 - backward) {
                        best = same;
                        backward = i;
                    }
                }
            }
            // Where the two overlap, the split that keeps the most agreeing bytes.
            if (last_scan + forward > scan - backward) {
                // Both extensions claim these bytes. Moving through them, the running total gains
                // a byte that agrees under the forward alignment and loses one that agrees under
                // the backward alignment. The best total decides how many bytes stay with forward.
                const int64_t overlap = (last_scan + forward) - (scan - backward);
                int64_t same = 0, best = 0, split = 0;
                for (int64_t i = 0; i < overlap; ++i) {
                    if (new_[at(last_scan + forward - overlap + i)] == old_[at(last_position + forward - overlap + i)]) {
                        ++same;
                    }
                    if (new_[at(scan - backward + i)] == old_[at(position - backward + i)]) --same;
                    if (same > best) {
                        best = same;
                        split = i + 1;
                    }
                }
                // With overlap 4 and split 1, forward gives up 3 bytes and backward gives up 1, so
                // the two extensions now meet exactly.
                forward += split - overlap;
                backward -= split;
            }

            // Differences wrap modulo 256, and applying the delta adds them back to the base
            // bytes.
            for (int64_t i = 0; i < forward; ++i) {
                difference_.push_back(
                    static_cast<unsigned char>(new_[at(last_scan + i)] - old_[at(last_position + i)]));
            }
            // Target bytes between the two extensions have no match, so they go to extra_ as they
            // are.
            const int64_t extra_length = (scan - backward) - (last_scan + forward);
            extra_.insert(extra_.end(), new_.begin() + last_scan + forward, new_.begin() + scan - backward);
            append_u64(control_, static_cast<std::uint64_t>(forward));
            append_u64(control_, static_cast<std::uint64_t>(extra_length));
            // The base offset from the end of this copied span to the start of the next. It can be
            // negative, and the cast stores it as its two's-complement bit pattern.
            append_u64(control_, static_cast<std::uint64_t>((position - backward) - (last_position + forward)));
            last_scan = scan - backward;
            last_position = position - backward;
            // The base-minus-target shift by which the next pass scores the old alignment.
            last_offset = position - scan;
        }
    }

    Bytes control_, difference_, extra_;

private:
    static std::size_t at(int64_t index) { return static_cast<std::size_t>(index); }

    // Indexes shifted by last_offset can fall before 0 or past the end of the base, and such bytes
    // count as disagreeing.
    bool agrees(int64_t old_index, int64_t new_index) const {
        return old_index >= 0 && old_index < old_size_ && old_[at(old_index)] == new_[at(new_index)];
    }

    int64_t common_prefix(int64_t old_index, int64_t new_index) const {
        int64_t i = 0;
        while (old_index + i < old_size_ && new_index + i < new_size_ && old_[at(old_index + i)] == new_[at(new_index + i)]) {
            ++i;
        }
        return i;
    }

    // The longest prefix of new_[scan..] found in the base, by binary search
    // over the suffix array; `position` where it is.
    int64_t longest_match(int64_t scan, int64_t& position) const {
        // With no base there is nothing to match. Position 0 keeps the later offset arithmetic in
        // range.
        if (old_size_ == 0) {
            position = 0;
            return 0;
        }
        int64_t low = 0, high = old_size_ - 1;
        // Narrows the range until low and high are adjacent. The answer is whichever of the two
        // suffixes shares the longer prefix with the new bytes.
        while (high - low >= 2) {
            const int64_t middle = low + (high - low) / 2;
            const int64_t suffix = suffixes_[at(middle)];
            const int64_t compared = std::min(old_size_ - suffix, new_size_ - scan);
            // Compares only over the shorter length, so a suffix that is a prefix of the new bytes
            // (or the reverse) does not count as less, and high moves to it.
            if (std::memcmp(old_.data() + suffix, new_.data() + scan, at(compared)) < 0) {
                low = middle;
            } else {
                high = middle;
            }
        }
        const int64_t from_low = common_prefix(suffixes_[at(low)], scan);
        const int64_t from_high = common_prefix(suffixes_[at(high)], scan);
        // On a tie the suffix at high is taken.
        position = from_low > from_high ? suffixes_[at(low)] : suffixes_[at(high)];
        return std::max(from_low, from_high);
    }

    std::span<const unsigned char> old_, new_;
    int64_t old_size_, new_size_;
    std::vector<saidx_t> suffixes_;
};

// Appends one zstd frame at zstd's highest level, recording the stream's size and a checksum.
// Bytes already in out are left in place.
std::expected<void, std::string> compress_into(Bytes& out, const Bytes& stream) {
    CompressionContext context(ZSTD_createCCtx());
    if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, ZSTD_maxCLevel())) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1))) {
        return std::unexpected(std::string("zstd could not start"));
    }
    const std::size_t start = out.size();
    // Grows out by zstd's worst-case bound first, then trims it to the real compressed size.
    out.resize(start + ZSTD_compressBound(stream.size()));
    const std::size_t size =
        ZSTD_compress2(context.get(), out.data() + start, out.size() - start, stream.data(), stream.size());
    if (ZSTD_isError(size)) return std::unexpected(fmt::format("zstd: {}", ZSTD_getErrorName(size)));
    out.resize(start + size);
    return {};
}

}  // namespace

// The delta is the magic, then the target's size as 8 little-endian bytes, then three zstd frames:
// control, differences, extra. An empty target writes no steps and three frames of empty streams.
std::expected<std::vector<unsigned char>, std::string> make_delta(std::span<const unsigned char> base,
                                                                  std::span<const unsigned char> target) {
    // divsufsort stores offsets as saidx_t, so every base offset must fit in that type.
    if (base.size() >= static_cast<std::size_t>(std::numeric_limits<saidx_t>::max())) {
        return std::unexpected(std::string("the base is too large for a delta"));
    }
    Differ differ(base, target);
    if (!differ.sort()) return std::unexpected(std::string("the base could not be sorted"));
    differ.run();
    Bytes delta(updater::delta_magic.begin(), updater::delta_magic.end());
    append_u64(delta, target.size());
    for (const Bytes* stream : {&differ.control_, &differ.difference_, &differ.extra_}) {
        if (auto ok = compress_into(delta, *stream); !ok) return std::unexpected(ok.error());
    }
    return delta;
}

}  // namespace tamsel::release
