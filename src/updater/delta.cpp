/*
 * Makes and applies zstd deltas in which the installed bytes serve as a raw prefix for compressing
 * the new ones. `make_delta` sets a window wide enough to reach across the base, then compresses
 * the target into one frame that records its size and a checksum. `apply_delta` checks that stated
 * size and the frame boundaries before it allocates anything, then decodes against the same base.
 * Both contexts are owned by UniqueHandle, so they are freed on every return path.
 */
#include "updater/delta.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <bit>

#include "platform/unique_handle.hpp"

namespace tamsel::updater {
namespace {

using CompressionContext = platform::UniqueHandle<ZSTD_CCtx*, ZSTD_freeCCtx>;
using DecompressionContext = platform::UniqueHandle<ZSTD_DCtx*, ZSTD_freeDCtx>;

// The window must reach back over the whole base, as --patch-from sets it.
int window_log_for(std::size_t size) {
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
    // Called with the larger of the two sizes, and adds one to the log. For example, 1 MiB (2^20)
    // gives bit_width 20, so the window is 2^21, which covers the base and target together. A size
    // of 0 or 1 gives 1, which the clamp raises to zstd's minimum.
    const int needed = static_cast<int>(std::bit_width(std::max<std::size_t>(size, 1) - 1));
    return std::clamp(needed + 1, bounds.lowerBound, bounds.upperBound);
}

UpdateError refused(const std::string& why) {
    // Every refusal is reported as an I/O error carrying invalid_argument.
    return UpdateError::io("the delta cannot be applied: " + why, std::make_error_code(std::errc::invalid_argument));
}

}  // namespace

std::expected<std::vector<unsigned char>, std::string> make_delta(std::span<const unsigned char> base,
                                                                  std::span<const unsigned char> target) {
    CompressionContext context(ZSTD_createCCtx());
    if (!context) return std::unexpected(std::string("zstd could not start"));
    auto set = [&](ZSTD_cParameter parameter, int value) {
        return !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), parameter, value));
    };
    // Short-circuits at the first parameter zstd refuses. The content-size flag is what lets
    // `apply_delta` learn the size it requires. The prefix is referenced last and applies to the
    // next compression only, which is the one below.
    const bool ok = set(ZSTD_c_compressionLevel, ZSTD_maxCLevel()) && set(ZSTD_c_enableLongDistanceMatching, 1) &&
                    set(ZSTD_c_windowLog, window_log_for(std::max(base.size(), target.size()))) &&
                    set(ZSTD_c_contentSizeFlag, 1) && set(ZSTD_c_checksumFlag, 1) &&
                    !ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size()));
    if (!ok) return std::unexpected(std::string("zstd refused the delta's settings"));
    // compressBound is the worst-case output size, so one call always has room. The vector is then
    // shrunk to the actual size.
    std::vector<unsigned char> delta(ZSTD_compressBound(target.size()));
    const std::size_t size = ZSTD_compress2(context.get(), delta.data(), delta.size(), target.data(), target.size());
    if (ZSTD_isError(size)) return std::unexpected(fmt::format("zstd: {}", ZSTD_getErrorName(size)));
    delta.resize(size);
    return delta;
}

std::expected<std::vector<unsigned char>, UpdateError> apply_delta(std::span<const unsigned char> base,
                                                                   std::span<const unsigned char> delta,
                                                                   std::uint64_t limit) {
    // The size is read from the frame header before any allocation, so the limit also caps memory.
    const unsigned long long stated = ZSTD_getFrameContentSize(delta.data(), delta.size());
    if (stated == ZSTD_CONTENTSIZE_ERROR) return std::unexpected(refused("it is not a zstd frame"));
    if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated > limit) {
        // `limit >> 20` prints the limit in whole MiB.
        return std::unexpected(refused(fmt::format("it states no size, or one beyond {} MiB", limit >> 20)));
    }
    // Refuses any bytes beyond the first frame, and a frame that ends early.
    if (ZSTD_findFrameCompressedSize(delta.data(), delta.size()) != delta.size()) {
        return std::unexpected(refused("it is cut off, or more than one frame"));
    }
    DecompressionContext context(ZSTD_createDCtx());
    // The decoder's window limit is raised to zstd's maximum because `make_delta` may choose a
    // window larger than the decoder's default allows.
    if (!context ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax,
                                            ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size()))) {
        return std::unexpected(refused("zstd could not start"));
    }
    std::vector<unsigned char> target(static_cast<std::size_t>(stated));
    const std::size_t size =
        ZSTD_decompressDCtx(context.get(), target.data(), target.size(), delta.data(), delta.size());
    // A frame that decodes to fewer bytes than it stated is refused as well.
    if (ZSTD_isError(size) || size != target.size()) {
        return std::unexpected(refused(ZSTD_isError(size) ? ZSTD_getErrorName(size) : "its size is wrong"));
    }
    return target;
}

}  // namespace tamsel::updater
