/*
 * Reads the base relocation directory into a list of relocated places, each an RVA with a width of
 * 4 (HIGHLOW) or 8 (DIR64), sorted by RVA. The read is clipped to the bytes the file holds and to
 * kMaxStructureRead. Blocks are walked one after another, each an 8-byte header (page RVA, block
 * size) followed by 2-byte entries. Notes record a short table, a block that cannot be read, and
 * the first entry of any other type.
 */
#include "code/base_relocations.h"

#include <algorithm>

#include "pe/image/little_endian.h"

namespace twinlens {
namespace {

// Entry types, taken from the top 4 bits of each 2-byte entry.
constexpr unsigned kAbsolute = 0;  // padding to keep blocks 4-byte aligned
constexpr unsigned kHighLow = 3;
constexpr unsigned kDir64 = 10;

}  // namespace

BaseRelocationsReading read_base_relocations(const Image& image) {
  BaseRelocationsReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kBaseRelocationDirectory);
  if (!directory) return reading;
  reading.present = true;
  std::vector<std::string>& notes = reading.notes;
  const std::optional<FileSpan> span = image.file_span_of_rva(directory->rva);
  if (!span) {
    notes.push_back("base relocation table at RVA " + hex_text(directory->rva) +
                    " lies in no byte of the file");
    return reading;
  }
  // The size is clipped to what the file holds, and a note records any shortfall.
  std::uint64_t size = std::min<std::uint64_t>(directory->size, span->size);
  if (size < directory->size) {
    notes.push_back("base relocation table claims " + std::to_string(directory->size) +
                    " bytes; the file holds " + std::to_string(size));
  }
  size = std::min<std::uint64_t>(size, kMaxStructureRead);
  std::vector<std::uint8_t> bytes;
  // Fewer than 8 bytes cannot hold one block header, so the reading stays present but has no
  // relocations.
  if (size < 8 || !image.read(span->offset, static_cast<std::size_t>(size), bytes)) return reading;

  bool other_types_noted = false;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t page = le32(bytes, at);
    const std::uint32_t block_size = le32(bytes, at + 4);
    // A block size below 8 would also stop `at` from advancing. A size past the remaining bytes
    // would read out of range.
    if (block_size < 8 || block_size > bytes.size() - at) {
      notes.push_back("base relocation block at table offset " + hex_text(at) + " claims " +
                      std::to_string(block_size) + " bytes; the table is read no further");
      break;
    }
    // Entries start after the 8-byte header. With block_size 12 they sit at at+8 and at+10, and an
    // odd trailing byte is skipped.
    for (std::size_t entry = at + 8; entry + 2 <= at + block_size; entry += 2) {
      const std::uint16_t value = le16(bytes, entry);
      const unsigned type = value >> 12;
      // The low 12 bits are an offset into the block's page: page 0x1000 with value 0x3ABC gives
      // type 3 and RVA 0x1ABC.
      const std::uint32_t rva = page + (value & 0xFFFU);
      if (type == kHighLow || type == kDir64) {
        // Entries beyond kMaxBaseRelocations are dropped without a note.
        if (reading.relocations.size() < kMaxBaseRelocations) {
          reading.relocations.push_back({rva, static_cast<std::uint8_t>(type == kDir64 ? 8 : 4)});
        }
      } else if (type != kAbsolute && !other_types_noted) {
        notes.push_back("base relocation of type " + std::to_string(type) + " at RVA " +
                        hex_text(rva) + " is not masked in the code");
        other_types_noted = true;
      }
    }
    at += block_size;
  }
  // Blocks need not come in page order, so the list is sorted for lookups by RVA.
  std::sort(reading.relocations.begin(), reading.relocations.end(),
            [](const BaseRelocation& a, const BaseRelocation& b) { return a.rva < b.rva; });
  return reading;
}

}  // namespace twinlens
