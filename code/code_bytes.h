// The bytes of a file's code as the loader maps them: each executable
// section's raw data by RVA, the machine it is for, and the image's base,
// which absolute addresses in the code are relative to. The function map's
// readers and the comparison read code through this and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

enum class Architecture {
  X86,    // IMAGE_FILE_MACHINE_I386
  X64,    // IMAGE_FILE_MACHINE_AMD64
  Arm64,  // IMAGE_FILE_MACHINE_ARM64: mapped, not disassembled
  Other,  // any other machine: mapped from the file's tables alone
};

Architecture architecture_of(const Image& image);
// ImageBase, from the layout the file's Magic says.
std::uint64_t image_base_of(const Image& image);
// Whether the comparison disassembles code of this machine (Zydis decodes
// x86 and x64).
inline bool disassembled(Architecture architecture) {
  return architecture == Architecture::X86 || architecture == Architecture::X64;
}

// IMAGE_SCN_CNT_CODE, IMAGE_SCN_MEM_EXECUTE.
inline constexpr std::uint32_t kSectionCode = 0x20;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
bool is_code_section(const ImageSectionHeader& section);

// The most of one section's raw data read as code: no executable section
// of a real program comes near it, and a file that claims more has its code
// read this far (kMaxStructureRead).
inline constexpr std::size_t kMaxCodeSectionRead = kMaxStructureRead;

struct CodePiece {
  std::uint32_t rva = 0;  // the section's VirtualAddress
  std::size_t section = 0;
  std::vector<std::uint8_t> bytes;  // what the file holds of it, at most its VirtualSize

  std::uint64_t end() const { return std::uint64_t{rva} + bytes.size(); }
  bool contains(std::uint32_t at) const { return at >= rva && at - rva < bytes.size(); }
};

struct CodeBytes {
  Architecture architecture = Architecture::Other;
  std::uint64_t image_base = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t entry_point = 0;  // AddressOfEntryPoint
  std::vector<CodePiece> pieces;  // by RVA, not overlapping
  std::vector<std::string> notes;

  // The piece that holds an RVA, or nullptr.
  const CodePiece* piece_of(std::uint32_t rva) const;
  // The bytes from an RVA to the end of its piece (`available` of them), or
  // nullptr where no piece holds it.
  const std::uint8_t* at(std::uint32_t rva, std::size_t& available) const;
  bool is_code(std::uint32_t rva) const { return piece_of(rva) != nullptr; }
  // The RVA an absolute address (a VA) stands for, when it lies inside the
  // image.
  std::optional<std::uint32_t> rva_of_address(std::uint64_t address) const;
};

CodeBytes read_code_bytes(const Image& image);

}  // namespace twinlens
