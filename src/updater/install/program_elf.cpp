/*
 * Reads a 64-bit little-endian ELF image from memory to learn the machine it was built for and the
 * version text it carries, without running it. read_program checks the header, refuses anything
 * that is not a program, walks the section table for a note section with the exact wanted name,
 * and lets version_in walk that section's notes for one with our owner and type. Every read goes
 * through Bytes, so offsets taken from the file yield nullopt rather than reading past it.
 * check_program maps a file, runs read_program, and compares the machine word and then the parsed
 * version with what was announced.
 */
#include <elf.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/files.hpp"
#include "semver/semver.hpp"
#include "updater/install/program.hpp"

namespace tamsel::updater {
namespace {

constexpr std::string_view section_name = ".note.tamsel.version";
constexpr std::string_view note_owner = "Tamsel";
constexpr std::uint32_t note_type = 1;

// The architecture words of platform keys, and the ELF machines they name.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 6> machines{{
    {EM_X86_64, "x86_64"},
    {EM_AARCH64, "aarch64"},
    {EM_386, "i686"},
    {EM_ARM, "armv7"},
    {EM_RISCV, "riscv64"},
    {EM_PPC64, "ppc64"},
}};

// A linear search of the table; a machine it does not list gives "ELF machine " and the decimal
// number, a word no listed architecture uses.
std::string arch_of(std::uint16_t machine) {
    for (const auto& [number, word] : machines) {
        if (number == machine) return std::string(word);
    }
    return fmt::format("ELF machine {}", machine);
}

// Bounds-checked reads from the file's bytes.
class Bytes {
public:
    explicit Bytes(std::span<const unsigned char> data) : data_(data) {}

    template <typename T>
    std::optional<T> at(std::uint64_t offset) const {
        // Written as a subtraction so that a huge offset read from the file cannot wrap around:
        // with 100 bytes, offset 96 and an 8-byte T, 100 - 96 = 4 < 8 gives nullopt.
        if (offset > data_.size() || data_.size() - offset < sizeof(T)) return std::nullopt;
        T value;
        // memcpy rather than a cast, so a field at an unaligned offset is still read correctly.
        std::memcpy(&value, data_.data() + offset, sizeof(T));
        return value;
    }
    std::optional<std::span<const unsigned char>> range(std::uint64_t offset, std::uint64_t size) const {
        // The same wrap-free check; a zero size at the very end of the data gives an empty span,
        // not nullopt.
        if (offset > data_.size() || data_.size() - offset < size) return std::nullopt;
        return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    }

private:
    std::span<const unsigned char> data_;
};

// Rounds up to a multiple of 4, as note names and descriptions are padded: 7 gives 8, 8 stays 8.
std::uint64_t aligned4(std::uint64_t size) { return (size + 3) & ~std::uint64_t{3}; }

// The version in a note section's notes, if one of them is ours.
std::optional<std::string> version_in(std::span<const unsigned char> notes) {
    const Bytes bytes(notes);
    // Each note is a header, the name padded to 4 bytes, then the description padded to 4; the
    // walk ends once `at` reaches the end.
    for (std::uint64_t at = 0; at < notes.size();) {
        auto header = bytes.at<Elf64_Nhdr>(at);
        // A note cut off by the section's end ends the search with no version instead of skipping
        // on.
        if (!header) return std::nullopt;
        const std::uint64_t name_at = at + sizeof(Elf64_Nhdr);
        const std::uint64_t description_at = name_at + aligned4(header->n_namesz);
        auto name = bytes.range(name_at, header->n_namesz);
        auto description = bytes.range(description_at, header->n_descsz);
        if (!name || !description) return std::nullopt;
        const std::string_view owner(reinterpret_cast<const char*>(name->data()), name->size());
        // The owner is compared with its terminating NUL, so n_namesz must be exactly the owner's
        // length plus one; a longer or unterminated name does not match.
        if (header->n_type == note_type && owner == std::string(note_owner) + '\0') {
            std::string text(reinterpret_cast<const char*>(description->data()), description->size());
            // Padding NULs inside the description are dropped; with no NUL at all, c_str() still
            // ends the text at its size.
            text.resize(std::strlen(text.c_str()));  // the text ends at its NUL
            return text;
        }
        at = description_at + aligned4(header->n_descsz);
    }
    return std::nullopt;
}

bool names_an_interpreter(const Bytes& bytes, const Elf64_Ehdr& header) {
    // An entry size other than Elf64_Phdr's is treated as naming no interpreter, so an ET_DYN file
    // with it is refused.
    if (header.e_phentsize != sizeof(Elf64_Phdr)) return false;
    for (std::uint64_t index = 0; index < header.e_phnum; ++index) {
        auto entry = bytes.at<Elf64_Phdr>(header.e_phoff + index * sizeof(Elf64_Phdr));
        // Program headers lying outside the file are skipped, not reported.
        if (entry && entry->p_type == PT_INTERP) return true;
    }
    return false;
}

}  // namespace

std::expected<ProgramInfo, std::string> read_program(std::span<const unsigned char> elf) {
    const Bytes bytes(elf);
    auto header = bytes.at<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) {
        return std::unexpected(std::string("not an ELF executable"));
    }
    if (header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_ident[EI_DATA] != ELFDATA2LSB) {
        return std::unexpected(std::string("not a 64-bit little-endian ELF executable"));
    }
    if (header->e_type != ET_EXEC && header->e_type != ET_DYN) {
        return std::unexpected(fmt::format("an ELF file of type {}, not an executable", header->e_type));
    }
    // A position-independent program is ET_DYN as a shared library is; only
    // a program names the interpreter that starts it.
    if (header->e_type == ET_DYN && !names_an_interpreter(bytes, *header)) {
        return std::unexpected(std::string("a shared library (no interpreter starts it), not a program"));
    }
    // With e_shnum 0 every index fails this test, so a file without sections ends here.
    if (header->e_shentsize != sizeof(Elf64_Shdr) || header->e_shstrndx >= header->e_shnum) {
        return std::unexpected(std::string("the ELF file has no usable section table"));
    }
    auto section = [&](std::uint64_t index) {
        return bytes.at<Elf64_Shdr>(header->e_shoff + index * sizeof(Elf64_Shdr));
    };
    auto names = section(header->e_shstrndx);
    if (!names) return std::unexpected(std::string("the ELF file's section table is cut off"));
    for (std::uint64_t index = 0; index < header->e_shnum; ++index) {
        auto candidate = section(index);
        if (!candidate) return std::unexpected(std::string("the ELF file's section table is cut off"));
        // One byte more than the name is read so it must be NUL: a section named with a longer
        // name that merely starts with ours is skipped.
        auto name = bytes.range(names->sh_offset + candidate->sh_name, section_name.size() + 1);
        if (candidate->sh_type != SHT_NOTE || !name ||
            std::memcmp(name->data(), section_name.data(), section_name.size()) != 0 ||
            (*name)[section_name.size()] != 0) {
            continue;
        }
        auto notes = bytes.range(candidate->sh_offset, candidate->sh_size);
        // A section of the right name and type whose bytes lie outside the file is an error, not a
        // reason to look further.
        if (!notes) return std::unexpected(std::string("the version note lies outside the file"));
        // A matching section without our note does not end the search; a later section of the same
        // name may still hold it.
        if (auto version = version_in(*notes)) return ProgramInfo{std::move(*version), arch_of(header->e_machine)};
    }
    return std::unexpected(std::string("the executable carries no Tamsel version note"));
}

std::expected<void, UpdateError> check_program(const std::filesystem::path& program, std::string_view announced,
                                               std::string_view arch) {
    auto file = platform::MappedFile::open(program);
    if (!file) {
        return std::unexpected(
            UpdateError::wrong_program(fmt::format("cannot read {}: {}", program.string(), file.error().message())));
    }
    auto info = read_program(file->bytes());
    if (!info)
        return std::unexpected(UpdateError::wrong_program(fmt::format("{} is {}", program.string(), info.error())));
    // The words must be equal exactly, so an unlisted machine never passes.
    if (info->arch != arch) {
        return std::unexpected(
            UpdateError::wrong_program(fmt::format("{} is built for {}, not {}", program.string(), info->arch, arch)));
    }
    auto carried = semver::Version::parse(info->version);
    auto expected = semver::Version::parse(announced);
    // Text that either side cannot parse as a version is refused too, reported with the raw texts.
    if (!carried || !expected || *carried != *expected) {
        return std::unexpected(UpdateError::wrong_program(
            fmt::format("{} is version {}, not {}", program.string(), info->version, announced)));
    }
    return {};
}

}  // namespace tamsel::updater
