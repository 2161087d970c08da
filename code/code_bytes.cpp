/*
 * Builds CodeBytes from an image: machine, image base, image size and entry point from the
 * headers, then one piece per code or executable section holding its raw bytes, capped at
 * VirtualSize and kMaxCodeSectionRead. Pieces are sorted by RVA and overlaps trimmed, so piece_of
 * can binary-search them; at and is_code go through that lookup. Problems become notes, and the
 * section is skipped, rather than failing the read.
 */
#include "code/code_bytes.h"

#include <algorithm>

#include "pe/image/little_endian.h"

namespace twinlens {

// Any machine value not listed maps to Other, which is read but not disassembled.
Architecture architecture_of(const Image& image) {
  switch (static_cast<std::uint16_t>(image.headers().nt_headers.FileHeader.Machine)) {
    case 0x14C:
      return Architecture::X86;
    case 0x8664:
      return Architecture::X64;
    case 0xAA64:
      return Architecture::Arm64;
    default:
      return Architecture::Other;
  }
}

// With 64-bit headers the 64-bit ImageBase is used; otherwise the 32-bit one, zero-extended.
std::uint64_t image_base_of(const Image& image) {
  const HeaderReading& headers = image.headers();
  if (headers.nt_headers64) {
    return static_cast<std::uint64_t>(headers.nt_headers64->OptionalHeader.ImageBase);
  }
  return static_cast<std::uint32_t>(headers.nt_headers.OptionalHeader.ImageBase);
}

// Either flag alone makes the section count as code.
bool is_code_section(const ImageSectionHeader& section) {
  const auto flags = static_cast<std::uint32_t>(section.Characteristics);
  return (flags & (kSectionCode | kSectionExecute)) != 0;
}

// With pieces sorted and disjoint, the only candidate is the last piece starting at or before rva:
// with pieces at 0x1000 (0x200 bytes) and 0x3000, rva 0x1100 finds the first and 0x2000 finds
// none, because it falls in the gap.
const CodePiece* CodeBytes::piece_of(std::uint32_t rva) const {
  auto after = std::upper_bound(pieces.begin(), pieces.end(), rva,
                                [](std::uint32_t at, const CodePiece& p) { return at < p.rva; });
  if (after == pieces.begin()) return nullptr;
  const CodePiece& piece = *(after - 1);
  return piece.contains(rva) ? &piece : nullptr;
}

const std::uint8_t* CodeBytes::at(std::uint32_t rva, std::size_t& available) const {
  const CodePiece* piece = piece_of(rva);
  if (!piece) {
    available = 0;
    return nullptr;
  }
  // Counts to the end of the piece as read, which may be shorter than the section's VirtualSize.
  available = piece->bytes.size() - (rva - piece->rva);
  return piece->bytes.data() + (rva - piece->rva);
}

std::optional<std::uint32_t> CodeBytes::rva_of_address(std::uint64_t address) const {
  // With base 0x400000 and size 0x5000, 0x401234 gives 0x1234, while 0x405000 and anything below
  // the base give none; the check comes first, so the subtraction cannot wrap.
  if (address < image_base || address - image_base >= size_of_image) return {};
  return static_cast<std::uint32_t>(address - image_base);
}

CodeBytes read_code_bytes(const Image& image) {
  CodeBytes code;
  code.architecture = architecture_of(image);
  code.image_base = image_base_of(image);
  const HeaderReading& headers = image.headers();
  if (headers.nt_headers64) {
    code.size_of_image =
        static_cast<std::uint32_t>(headers.nt_headers64->OptionalHeader.SizeOfImage);
    code.entry_point =
        static_cast<std::uint32_t>(headers.nt_headers64->OptionalHeader.AddressOfEntryPoint);
  } else {
    code.size_of_image = static_cast<std::uint32_t>(headers.nt_headers.OptionalHeader.SizeOfImage);
    code.entry_point =
        static_cast<std::uint32_t>(headers.nt_headers.OptionalHeader.AddressOfEntryPoint);
  }

  const std::vector<ImageSectionHeader>& sections = image.sections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const ImageSectionHeader& section = sections[i];
    if (!is_code_section(section)) continue;
    const auto rva = static_cast<std::uint32_t>(section.VirtualAddress);
    const auto virtual_size = static_cast<std::uint32_t>(section.VirtualSize);
    const FileSpan raw = image.raw_data(i);
    // A VirtualSize of 0 keeps the whole raw size; raw 0x400 with VirtualSize 0x234 reads 0x234
    // bytes.
    std::uint64_t size = raw.size;
    // Raw data past VirtualSize is the file's padding, not code.
    if (virtual_size != 0) size = std::min<std::uint64_t>(size, virtual_size);
    if (size > kMaxCodeSectionRead) {
      code.notes.push_back("code section " + std::to_string(i) + " holds " + std::to_string(size) +
                           " bytes; its first " + std::to_string(kMaxCodeSectionRead) +
                           " are read as code");
      size = kMaxCodeSectionRead;
    }
    // Sections with no raw data yield no piece, so their RVAs are not code.
    if (size == 0) continue;
    CodePiece piece;
    piece.rva = rva;
    piece.section = i;
    if (!image.read(raw.offset, static_cast<std::size_t>(size), piece.bytes)) {
      code.notes.push_back("code section " + std::to_string(i) + " at " + hex_text(raw.offset) +
                           " could not be read");
      continue;
    }
    code.pieces.push_back(std::move(piece));
  }
  // piece_of and the overlap loop below both need the pieces sorted by RVA.
  std::sort(code.pieces.begin(), code.pieces.end(),
            [](const CodePiece& a, const CodePiece& b) { return a.rva < b.rva; });
  // Where sections overlap in memory, the earlier one keeps the RVAs they
  // share: the later is cut to start behind it, or dropped.
  std::vector<CodePiece> kept;
  // Only the last kept piece can overlap, since kept pieces stay sorted and disjoint. Kept 0x1000
  // to 0x1800 and a piece at 0x1600 with 0x400 bytes gives an overlap of 0x200, leaving that piece
  // at 0x1800 with 0x200 bytes.
  for (CodePiece& piece : code.pieces) {
    if (!kept.empty() && piece.rva < kept.back().end()) {
      const std::uint64_t overlap = kept.back().end() - piece.rva;
      code.notes.push_back("code section " + std::to_string(piece.section) + " overlaps section " +
                           std::to_string(kept.back().section) +
                           " in memory; the overlap is read as the earlier one's");
      // A piece lying wholly inside the earlier one is dropped, though its note is still made.
      if (overlap >= piece.bytes.size()) continue;
      piece.bytes.erase(piece.bytes.begin(),
                        piece.bytes.begin() + static_cast<std::ptrdiff_t>(overlap));
      piece.rva = static_cast<std::uint32_t>(kept.back().end());
    }
    kept.push_back(std::move(piece));
  }
  code.pieces = std::move(kept);
  return code;
}

}  // namespace twinlens
