// The base64 decoder and both minisign file readers never crash; decoding is
// canonical, so whatever decodes encodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/trust/base64.hpp"
#include "updater/trust/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tamsel::updater;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto decoded = decode_base64(input)) {
        std::string bytes(decoded->begin(), decoded->end());
        if (encode_base64(bytes) != input) std::abort();
    }
    (void)minisign::decode_file(input);
    (void)minisign::parse_public_key(input);
    if (auto signature = minisign::parse_signature(input)) {
        if (signature->trusted_comment.size() >= input.size()) std::abort();
    }
    return 0;
}
