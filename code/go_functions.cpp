/*
 * Scans each section's raw bytes in 4-byte steps for a Go function-table magic whose header bytes
 * fit the image's pointer size, and tries read_table at each hit. The first table that reads ends
 * the search. read_table places the entry array and the name area by the layout the magic selects,
 * and turns each entry into an RVA. It sizes each function by the gap to the next entry and
 * follows the function's record to its name. Bytes gives bounds-checked reads that answer false
 * instead of running past the section.
 */
#include "code/go_functions.h"

#include <algorithm>
#include <cstring>

#include "code/code_bytes.h"
#include "pe/image/little_endian.h"

namespace twinlens {
namespace {

constexpr std::uint32_t kGo12 = 0xFFFFFFFB;
constexpr std::uint32_t kGo116 = 0xFFFFFFFA;
constexpr std::uint32_t kGo118 = 0xFFFFFFF0;
constexpr std::uint32_t kGo120 = 0xFFFFFFF1;

// A section's bytes and reads within them that answer "not there".
struct Bytes {
  const std::vector<std::uint8_t>& data;
  std::size_t table;  // where the table starts
  unsigned pointer;   // 4 or 8

  bool word(std::uint64_t at, std::uint64_t& value) const {
    // at is tested against the size first so that data.size() - at cannot wrap.
    if (at > data.size() || data.size() - at < pointer) return false;
    value = pointer == 8 ? little_endian<std::uint64_t>(data.data(), static_cast<std::size_t>(at))
                         : little_endian<std::uint32_t>(data.data(), static_cast<std::size_t>(at));
    return true;
  }
  bool u32(std::uint64_t at, std::uint32_t& value) const {
    if (at > data.size() || data.size() - at < 4) return false;
    value = little_endian<std::uint32_t>(data.data(), static_cast<std::size_t>(at));
    return true;
  }
  // A name needs its terminating zero within room. A name of kMaxGoNameLength bytes or more, or
  // one that runs to the section's end, is refused.
  bool name(std::uint64_t at, std::string& out) const {
    if (at >= data.size()) return false;
    const char* text = reinterpret_cast<const char*>(&data[static_cast<std::size_t>(at)]);
    const std::size_t room =
        std::min<std::size_t>(data.size() - static_cast<std::size_t>(at), kMaxGoNameLength);
    const std::size_t length = strnlen(text, room);
    if (length == room) return false;
    out.assign(text, length);
    return true;
  }
};

// The table at `at` of a section, read whole; false when its header does
// not hold or its first entries lie outside the section (a false find).
bool read_table(const Bytes& b, std::uint32_t magic, std::uint64_t image_base,
                std::uint32_t first_code_rva, GoFunctionsReading& reading) {
  const std::uint64_t t = b.table;
  const unsigned p = b.pointer;
  std::uint64_t nfunc = 0;
  // The function count is the word that follows the 8-byte header.
  if (!b.word(t + 8, nfunc) || nfunc == 0 || nfunc > kMaxGoFunctions) return false;

  // Where entries are, how to read one, and where names are.
  std::uint64_t functab = 0, funcdata = 0, names = 0, text_start = 0;
  std::uint64_t entry_size = 0;
  bool offsets32 = false;  // 1.18+: 32-bit entry offsets from textStart
  // In this layout the entries follow the count directly as pairs of words (pc, record offset),
  // and record and name offsets count from the table's start.
  if (magic == kGo12) {
    functab = t + 8 + p;
    funcdata = t;
    names = t;
    entry_size = 2ULL * p;
  } else {
    std::uint64_t fields[8] = {};
    // The header words after the count: six in the 1.16 layout, seven in later ones, which add
    // textStart.
    const int field_count = magic == kGo116 ? 6 : 7;
    for (int i = 0; i < field_count; ++i) {
      if (!b.word(t + 8 + p * (1ULL + static_cast<unsigned>(i)), fields[i])) return false;
    }
    if (magic == kGo116) {
      // nfiles, funcnameOffset, cuOffset, filetabOffset, pctabOffset, pclnOffset
      names = t + fields[1];
      funcdata = t + fields[5];
      entry_size = 2ULL * p;
    } else {
      // nfiles, textStart, funcnameOffset, cuOffset, filetabOffset, pctabOffset, pclnOffset
      text_start = fields[1];
      names = t + fields[2];
      funcdata = t + fields[6];
      // Each entry is 8 bytes: a 32-bit offset from textStart and a 32-bit record offset.
      entry_size = 8;
      offsets32 = true;
    }
    functab = funcdata;
  }
  // nfunc + 1 entries must fit, because the last function's end is read from the entry after it.
  // Dividing avoids overflow. Example: nfunc 10 and entry_size 16 need 176 bytes from functab.
  if (functab > b.data.size() || (b.data.size() - functab) / entry_size < nfunc + 1) return false;

  // With no textStart, or a zero one, entry offsets count from the first code section.
  std::uint64_t text_rva = first_code_rva;
  if (offsets32 && text_start != 0) {
    if (text_start < image_base) return false;
    text_rva = text_start - image_base;
  }
  // The entry of function i, as an RVA.
  auto entry_rva = [&](std::uint64_t i, std::uint64_t& rva) {
    if (offsets32) {
      std::uint32_t offset = 0;
      if (!b.u32(functab + i * 8, offset)) return false;
      rva = text_rva + offset;
      return true;
    }
    std::uint64_t pc = 0;
    if (!b.word(functab + i * entry_size, pc) || pc < image_base) return false;
    rva = pc - image_base;
    return true;
  };
  std::uint64_t first = 0;
  // A first entry that cannot be read or lies beyond 32 bits marks a false find. Past this point
  // the table counts as found even if later entries stop the loop.
  if (!entry_rva(0, first) || first > UINT32_MAX) return false;

  reading.found = true;
  reading.magic = magic;
  std::uint64_t previous = 0;
  for (std::uint64_t i = 0; i < nfunc; ++i) {
    std::uint64_t rva = 0, next = 0, funcoff = 0;
    if (!entry_rva(i, rva) || !entry_rva(i + 1, next)) break;
    if (offsets32) {
      std::uint32_t off = 0;
      // If the record offset cannot be read, funcoff stays 0.
      b.u32(functab + i * 8 + 4, off);
      funcoff = off;
    } else {
      b.word(functab + i * entry_size + p, funcoff);
    }
    // Entries must not decrease. Example: entries 0x1000, 0x0F00 stop the reading at entry 1,
    // keeping entry 0.
    if (rva < previous || next < rva || next > UINT32_MAX) {
      reading.notes.push_back(
          "Go function table entry " + std::to_string(i) +
          " is out of order or outside the image; the table is read no further");
      break;
    }
    previous = rva;
    // The function's record: its entry (a word, or 32 bits in 1.18+), then
    // the 32-bit offset of its name.
    const std::uint64_t record = funcdata + funcoff;
    std::uint32_t name_offset = 0;
    GoFunction function;
    function.rva = static_cast<std::uint32_t>(rva);
    // Zero when two entries share an entry address.
    function.size = static_cast<std::uint32_t>(next - rva);
    // In the record, the name offset follows the entry field, which takes 4 bytes in 32-bit
    // layouts and a word otherwise.
    if (!b.u32(record + (offsets32 ? 4 : p), name_offset) ||
        !b.name(names + name_offset, function.name)) {
      reading.notes.push_back("Go function table entry " + std::to_string(i) +
                              ": its name lies outside the table's section");
      // The function is kept, unnamed, rather than dropped.
      function.name.clear();
    }
    reading.functions.push_back(std::move(function));
  }
  return true;
}

}  // namespace

GoFunctionsReading read_go_functions(const Image& image) {
  GoFunctionsReading reading;
  const std::uint64_t image_base = image_base_of(image);
  // Stays 0 when the image has no code section.
  std::uint32_t first_code_rva = 0;
  for (const ImageSectionHeader& section : image.sections()) {
    if (is_code_section(section)) {
      first_code_rva = static_cast<std::uint32_t>(section.VirtualAddress);
      break;
    }
  }
  const unsigned pointer = image.pe32_plus() ? 8 : 4;
  const std::vector<ImageSectionHeader>& sections = image.sections();
  std::vector<std::uint8_t> data;
  for (std::size_t s = 0; s < sections.size() && !reading.found; ++s) {
    const FileSpan raw = image.raw_data(s);
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(raw.size, kMaxStructureRead));
    // Only the first kMaxStructureRead bytes of a section are searched. Sections under 16 bytes,
    // or that cannot be read, are skipped.
    if (size < 16 || !image.read(raw.offset, size, data)) continue;
    for (std::size_t at = 0; at + 16 <= data.size(); at += 4) {
      const std::uint32_t magic = little_endian<std::uint32_t>(data.data(), at);
      if (magic != kGo12 && magic != kGo116 && magic != kGo118 && magic != kGo120) continue;
      const std::uint8_t min_lc = data[at + 6];
      // Bytes 4 and 5 must be zero, byte 6 must be 1, 2 or 4, and byte 7 must equal the pointer
      // size.
      if (data[at + 4] != 0 || data[at + 5] != 0 || (min_lc != 1 && min_lc != 2 && min_lc != 4) ||
          data[at + 7] != pointer) {
        continue;
      }
      // A fresh reading for each try, so that a failed candidate leaves nothing behind.
      GoFunctionsReading candidate;
      if (read_table(Bytes{data, at, pointer}, magic, image_base, first_code_rva, candidate)) {
        candidate.table_rva =
            static_cast<std::uint32_t>(sections[s].VirtualAddress) + static_cast<std::uint32_t>(at);
        reading = std::move(candidate);
        break;
      }
    }
  }
  return reading;
}

}  // namespace twinlens
