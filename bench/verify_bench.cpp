// verify_bench ARCHIVE SIGNATURE PUBLIC_KEY: verifies the archive as the
// updater does, from memory; exit status 0 when it verifies. The file is
// mapped rather than copied: in the program the downloaded archive is already
// in memory, so reading it is not part of verifying it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>

#include "updater/trust/base64.hpp"
#include "updater/trust/verify.hpp"

namespace {

std::string read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    int fd = ::open(argv[1], O_RDONLY);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) return 2;
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) return 2;
    std::span<const unsigned char> archive(static_cast<const unsigned char*>(mapped), size);

    const std::string signature = tamsel::updater::encode_base64(read(argv[2]));
    const std::string pubkey = tamsel::updater::encode_base64(read(argv[3]));
    auto verified = tamsel::updater::verify_signature(archive, signature, {pubkey, "0.2.0"});
    if (!verified) std::fprintf(stderr, "%s\n", verified.error().message().c_str());
    return verified ? 0 : 1;
}
