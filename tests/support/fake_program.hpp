// The smallest executable the installer takes for a release's program: an
// ELF header, the program header that names its interpreter, a version note
// in ".note.tamsel.version" and a section table, for this machine or
// another; or, without the interpreter, a shared library. It is never run.
#pragma once

#include <elf.h>

#include <cstring>
#include <string>

namespace tamsel::fakes {

#if defined(__aarch64__)
inline constexpr std::uint16_t this_machine = EM_AARCH64, other_machine = EM_X86_64;
#else
inline constexpr std::uint16_t this_machine = EM_X86_64, other_machine = EM_AARCH64;
#endif

inline std::string fake_program(const std::string& version, std::uint16_t machine = this_machine,
                                bool with_interpreter = true) {
    const std::string owner("Tamsel\0", 8);  // 7 bytes and the padding to 4
    std::string description = version + '\0';
    description.resize((description.size() + 3) & ~std::size_t{3});
    const Elf64_Nhdr note_header{7, static_cast<Elf64_Word>(version.size() + 1), 1};
    std::string notes(reinterpret_cast<const char*>(&note_header), sizeof note_header);
    notes += owner + description;
    const std::string names("\0.note.tamsel.version\0.shstrtab\0", 32);

    const std::string interpreter("/lib64/ld-linux-x86-64.so.2\0", 28);
    const std::size_t interpreter_at = sizeof(Elf64_Ehdr) + sizeof(Elf64_Phdr);
    const std::size_t notes_at = interpreter_at + interpreter.size(), names_at = notes_at + notes.size();
    const std::size_t sections_at = (names_at + names.size() + 7) & ~std::size_t{7};
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = machine;
    header.e_version = EV_CURRENT;
    header.e_shoff = sections_at;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 2;
    Elf64_Shdr sections[3]{};
    sections[1] = {1, SHT_NOTE, 0, 0, notes_at, notes.size(), 0, 0, 4, 0};
    sections[2] = {22, SHT_STRTAB, 0, 0, names_at, names.size(), 0, 0, 1, 0};

    const Elf64_Phdr program_header{static_cast<Elf64_Word>(with_interpreter ? PT_INTERP : PT_NOTE), PF_R, interpreter_at, 0, 0,
                                    interpreter.size(), interpreter.size(), 1};
    std::string out(reinterpret_cast<const char*>(&header), sizeof header);
    out.append(reinterpret_cast<const char*>(&program_header), sizeof program_header);
    out += interpreter + notes + names;
    out.resize(sections_at);
    out.append(reinterpret_cast<const char*>(sections), sizeof sections);
    return out;
}

}  // namespace tamsel::fakes
