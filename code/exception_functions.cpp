/*
 * Turns the exception directory of an x64 or ARM64 image into function ranges, by begin RVA. Each
 * entry yields a begin and an end: all-zero entries are skipped, and empty or out-of-image ones
 * are noted and dropped. On x64, an entry whose unwind information chains elsewhere is followed to
 * its root and held back as a piece. Once every entry has been read, each piece is attached to the
 * function that begins at its root, or stands alone when there is none. A final walk over the
 * sorted map drops functions that begin inside the one before.
 */
#include "code/exception_functions.h"

#include <algorithm>
#include <map>

#include "code/code_bytes.h"
#include "pe/image/little_endian.h"

namespace twinlens {
namespace {

// A flag of the unwind information's first byte, whose flags sit in bits 3-7; parent_of shifts the
// byte by 3 before testing it.
constexpr std::uint8_t kUnwindChainInfo = 0x4;  // UNW_FLAG_CHAININFO

// One entry's begin, end and (x64 only) unwind information RVA.
struct Entry {
  std::uint32_t begin = 0, end = 0, unwind = 0;
};

// The entry an x64 entry's unwind information chains to, if it does: the
// RUNTIME_FUNCTION behind its unwind codes, or, where the unwind RVA has its
// low bit set, the entry it points at.
bool parent_of(const Image& image, const Entry& entry, Entry& parent) {
  std::vector<std::uint8_t> bytes;
  // A set low bit means the RVA names a RUNTIME_FUNCTION directly, read at that RVA with the bit
  // cleared.
  if (entry.unwind & 1) {
    if (!image.read_rva(entry.unwind & ~1U, 12, bytes)) return false;
  } else {
    if (!image.read_rva(entry.unwind, 4, bytes)) return false;
    if (((bytes[0] >> 3) & kUnwindChainInfo) == 0) return false;
    // Byte 2 counts 2-byte unwind codes, and the count is rounded up to even. With 3 codes this
    // gives 4, so the chained RUNTIME_FUNCTION is read at unwind + 4 + 8.
    const std::uint32_t codes = (bytes[2] + 1U) & ~1U;  // kept to an even count
    if (!image.read_rva(entry.unwind + 4 + codes * 2, 12, bytes)) return false;
  }
  parent = {le32(bytes, 0), le32(bytes, 4), le32(bytes, 8)};
  return true;
}

}  // namespace

ExceptionFunctionsReading read_exception_functions(const Image& image) {
  ExceptionFunctionsReading reading;
  const Architecture architecture = architecture_of(image);
  const std::optional<DirectoryEntry> directory = image.directory(kExceptionDirectory);
  // No directory, or an architecture other than these two, leaves present false.
  if (!directory || (architecture != Architecture::X64 && architecture != Architecture::Arm64)) {
    return reading;
  }
  reading.present = true;
  std::vector<std::string>& notes = reading.notes;
  const bool x64 = architecture == Architecture::X64;
  const std::size_t entry_size = x64 ? 12 : 8;

  // Only whole entries count; a trailing fraction of an entry is ignored.
  std::size_t count = std::min<std::size_t>(directory->size / entry_size, kMaxRuntimeFunctions);
  if (count < directory->size / entry_size) {
    notes.push_back("exception directory claims " + std::to_string(directory->size / entry_size) +
                    " entries; " + std::to_string(count) + " read");
  }
  const std::optional<FileSpan> span = image.file_span_of_rva(directory->rva);
  if (!span) {
    notes.push_back("exception directory at RVA " + hex_text(directory->rva) +
                    " lies in no byte of the file");
    return reading;
  }
  if (span->size / entry_size < count) {
    notes.push_back("exception directory claims " + std::to_string(count) +
                    " entries; the file holds " + std::to_string(span->size / entry_size));
    count = static_cast<std::size_t>(span->size / entry_size);
  }
  std::vector<std::uint8_t> bytes;
  if (count == 0 || !image.read(span->offset, count * entry_size, bytes)) return reading;
  reading.entries_read = count;

  // Every end must lie within SizeOfImage to be kept.
  const auto size_of_image = static_cast<std::uint32_t>(
      image.pe32_plus() ? image.headers().nt_headers64->OptionalHeader.SizeOfImage
                        : image.headers().nt_headers.OptionalHeader.SizeOfImage);
  // Keyed by begin, which keeps functions sorted and exposes repeats.
  std::map<std::uint32_t, ExceptionFunction> functions;
  std::vector<std::pair<std::uint32_t, Entry>> chained;  // pieces and their first entry
  std::uint32_t previous_begin = 0;
  bool out_of_order_noted = false;
  std::vector<std::uint8_t> unwind;
  for (std::size_t i = 0; i < count; ++i) {
    Entry entry;
    entry.begin = le32(bytes, i * entry_size);
    if (x64) {
      entry.end = le32(bytes, i * entry_size + 4);
      entry.unwind = le32(bytes, i * entry_size + 8);
    } else {
      // ARM64: packed unwind data holds the length in 4-byte units (bits
      // 2-12); otherwise the unwind data's first word does (bits 0-17).
      const std::uint32_t data = le32(bytes, i * entry_size + 4);
      std::uint64_t length = 0;
      if ((data & 3) != 0) {
        // Packed data, low bits nonzero: data 0x101 gives (0x101 >> 2) & 0x7FF = 0x40 units, a
        // length of 0x100 bytes.
        length = ((data >> 2) & 0x7FF) * 4ULL;
      } else if (image.read_rva(data, 4, unwind)) {
        // If the unwind data cannot be read, length stays 0, so end equals begin and the entry is
        // noted and dropped below.
        length = (le32(unwind, 0) & 0x3FFFF) * 4ULL;
      }
      entry.end =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.begin + length, UINT32_MAX));
    }
    if (entry.begin == 0 && entry.end == 0) continue;  // padding at the table's end
    if (entry.end <= entry.begin || entry.end > size_of_image) {
      notes.push_back("exception entry " + std::to_string(i) + " spans RVAs " +
                      hex_text(entry.begin) + " to " + hex_text(entry.end) +
                      ", which is empty or outside the image; left out");
      continue;
    }
    // Only the first disorder is noted, since the map sorts the entries anyway.
    if (entry.begin < previous_begin && !out_of_order_noted) {
      notes.push_back("exception entry " + std::to_string(i) +
                      " is out of order: the table is sorted here");
      out_of_order_noted = true;
    }
    previous_begin = entry.begin;

    // Follow the chain to its first entry.
    Entry first = entry;
    bool is_piece = false;
    if (x64) {
      // The begins already visited, so that a chain coming back to one of them is caught.
      std::vector<std::uint32_t> passed{entry.begin};
      Entry parent;
      while (parent_of(image, first, parent)) {
        if (std::find(passed.begin(), passed.end(), parent.begin) != passed.end() ||
            passed.size() > kMaxUnwindChain) {
          notes.push_back("exception entry " + std::to_string(i) + " at " + hex_text(entry.begin) +
                          ": its unwind chain loops or runs past " +
                          std::to_string(kMaxUnwindChain) + " links; taken as a function");
          // On a loop or an overlong chain, the entry is kept as a function of its own.
          first = entry;
          is_piece = false;
          break;
        }
        passed.push_back(parent.begin);
        first = parent;
        is_piece = true;
      }
    }
    if (is_piece) {
      // Recorded under the root's begin and resolved after the loop, once every function is in the
      // map.
      chained.emplace_back(first.begin, entry);
      continue;
    }
    auto [place, inserted] = functions.try_emplace(entry.begin);
    // A repeated begin keeps the first entry.
    if (!inserted) {
      notes.push_back("exception entry " + std::to_string(i) + " repeats the function at " +
                      hex_text(entry.begin));
      continue;
    }
    place->second.begin = entry.begin;
    place->second.end = entry.end;
  }
  for (const auto& [first, piece] : chained) {
    auto found = functions.find(first);
    if (found == functions.end()) {
      // A chain to an entry the table does not list: the piece stands alone.
      functions.try_emplace(piece.begin, ExceptionFunction{piece.begin, piece.end, {}});
      continue;
    }
    found->second.pieces.emplace_back(piece.begin, piece.end);
  }

  // Entries that overlap the one before are noted and cut to start behind it.
  std::uint32_t last_end = 0;
  // Walks in ascending begin order. last_end comes only from kept functions: after 0x1000-0x1080,
  // an entry at 0x1040 is dropped and one at 0x1080 is kept.
  for (auto& [begin, function] : functions) {
    if (begin < last_end) {
      notes.push_back("exception entry at " + hex_text(begin) +
                      " overlaps the function before it, which ends at " + hex_text(last_end) +
                      "; left out");
      continue;
    }
    last_end = function.end;
    reading.functions.push_back(std::move(function));
  }
  return reading;
}

}  // namespace twinlens
