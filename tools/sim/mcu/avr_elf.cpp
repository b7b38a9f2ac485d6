#include "avr_elf.h"

#include <elf.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::uint32_t little(const std::vector<char>& bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A table of count entries of entrySize bytes from offset, each of at least minSize bytes, lies
// inside the file.
bool tableFits(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize,
               std::uint64_t minSize, std::uint64_t fileSize) {
  return count == 0 || (entrySize >= minSize && offset + count * entrySize <= fileSize);
}

}  // namespace

bool checkAvrElf(const std::string& path, std::string& error) {
  const std::string name = "the firmware " + path;
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code)) {
    error = code ? "cannot read " + name + ": " + code.message()
                 : name + " is not a file (a folder or a device?)";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) {
    error = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  const std::uint64_t size = bytes.size();
  if (size < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    error = name + " is not an ELF file, nor Intel HEX";
    return false;
  }
  if (size < sizeof(Elf32_Ehdr)) {
    error = name + " is cut short: " + std::to_string(size) + " bytes, less than its ELF header";
    return false;
  }
  const std::uint32_t machine = little(bytes, offsetof(Elf32_Ehdr, e_machine), 2);
  if (bytes[EI_DATA] != ELFDATA2LSB || machine != EM_AVR) {
    error = name + " is an ELF file for another machine (e_machine " + std::to_string(machine) +
            "), not for the AVR (" + std::to_string(EM_AVR) + ")";
    return false;
  }
  if (bytes[EI_CLASS] != ELFCLASS32) {
    error = name + " is not a 32-bit ELF file, as the AVR's are";
    return false;
  }
  const std::uint64_t phoff = little(bytes, offsetof(Elf32_Ehdr, e_phoff), 4);
  const std::uint64_t phnum = little(bytes, offsetof(Elf32_Ehdr, e_phnum), 2);
  const std::uint64_t phentsize = little(bytes, offsetof(Elf32_Ehdr, e_phentsize), 2);
  const std::uint64_t shoff = little(bytes, offsetof(Elf32_Ehdr, e_shoff), 4);
  const std::uint64_t shnum = little(bytes, offsetof(Elf32_Ehdr, e_shnum), 2);
  const std::uint64_t shentsize = little(bytes, offsetof(Elf32_Ehdr, e_shentsize), 2);
  const std::string cut = name + " is cut short or damaged: ";
  if (shnum == 0) {
    error = name + " has no sections: nothing to load";
    return false;
  }
  if (!tableFits(phoff, phnum, phentsize, sizeof(Elf32_Phdr), size) ||
      !tableFits(shoff, shnum, shentsize, sizeof(Elf32_Shdr), size)) {
    error = cut + "its headers run past its end at " + std::to_string(size) + " bytes";
    return false;
  }
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::size_t at = phoff + i * phentsize;
    const std::uint64_t offset = little(bytes, at + offsetof(Elf32_Phdr, p_offset), 4);
    const std::uint64_t length = little(bytes, at + offsetof(Elf32_Phdr, p_filesz), 4);
    if (offset + length > size) {
      error = cut + "a segment runs past its end at " + std::to_string(size) + " bytes";
      return false;
    }
  }
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::size_t at = shoff + i * shentsize;
    const std::uint32_t type = little(bytes, at + offsetof(Elf32_Shdr, sh_type), 4);
    const std::uint64_t offset = little(bytes, at + offsetof(Elf32_Shdr, sh_offset), 4);
    const std::uint64_t length = little(bytes, at + offsetof(Elf32_Shdr, sh_size), 4);
    if (type != SHT_NOBITS && offset + length > size) {
      error = cut + "a section runs past its end at " + std::to_string(size) + " bytes";
      return false;
    }
  }
  return true;
}

std::vector<FlashSection> flashSectionsBesideText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  const std::uint64_t shoff = little(bytes, offsetof(Elf32_Ehdr, e_shoff), 4);
  const std::uint64_t shnum = little(bytes, offsetof(Elf32_Ehdr, e_shnum), 2);
  const std::uint64_t shentsize = little(bytes, offsetof(Elf32_Ehdr, e_shentsize), 2);
  const std::uint64_t names = little(bytes, offsetof(Elf32_Ehdr, e_shstrndx), 2);
  auto field = [&](std::uint64_t section, std::size_t at) {
    return little(bytes, shoff + section * shentsize + at, 4);
  };
  constexpr std::uint32_t kDataSpace = 0x800000;  // avr-gcc's addresses of RAM, EEPROM, fuses
  std::vector<FlashSection> sections;
  const std::uint64_t namesAt = names < shnum ? field(names, offsetof(Elf32_Shdr, sh_offset)) : 0;
  for (std::uint64_t i = 0; i < shnum && namesAt > 0; ++i) {
    const std::uint32_t address = field(i, offsetof(Elf32_Shdr, sh_addr));
    const std::uint64_t nameAt = namesAt + field(i, offsetof(Elf32_Shdr, sh_name));
    const std::string name =
        nameAt < bytes.size() ? std::string(bytes.data() + nameAt,
                                            strnlen(bytes.data() + nameAt, bytes.size() - nameAt))
                              : std::string();
    if (field(i, offsetof(Elf32_Shdr, sh_type)) != SHT_PROGBITS ||
        (field(i, offsetof(Elf32_Shdr, sh_flags)) & SHF_ALLOC) == 0 || address >= kDataSpace ||
        name == ".text")
      continue;
    const std::uint64_t offset = field(i, offsetof(Elf32_Shdr, sh_offset));
    const std::uint64_t length = field(i, offsetof(Elf32_Shdr, sh_size));
    sections.push_back(FlashSection{
        address,
        std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + length))});
  }
  return sections;
}
