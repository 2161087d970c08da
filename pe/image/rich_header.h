// The Rich header that Microsoft's linker writes into the DOS stub, between
// the 64-byte DOS header and the NT headers: "DanS" and three dwords of
// padding, a pair of dwords per tool (its product and build, and how many
// objects it made), "Rich" and the key, everything before "Rich" XORed with
// the key. It is a run of dwords from a 4-byte-aligned offset, the start
// marker at 0x80 where that linker writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

// The most of the DOS stub searched for "Rich" and walked back for "DanS":
// a linker's header holds a pair of dwords per product and build, some tens
// of them, and is a few hundred bytes.
inline constexpr std::size_t kMaxRichSearch = 8 * 1024;

struct RichEntry {
  std::uint16_t product_id = 0;  // the high 16 bits of the first dword
  std::uint16_t build = 0;       // its low 16 bits
  std::uint32_t count = 0;       // the second dword
  FileSpan span;                 // the entry's 8 bytes
};

struct RichHeader {
  std::uint32_t key = 0;  // the dword after "Rich"
  FileSpan span;          // from "DanS" to the end of the key
  std::vector<RichEntry> entries;
  // The bytes from "DanS" up to "Rich", XORed with the key: what pefile's
  // get_rich_header_hash() digests (it takes them from 0x80, where the
  // start marker lies in linked files), and where they lie.
  std::vector<std::uint8_t> clear_bytes;
  FileSpan clear_span;
};

struct RichHeaderReading {
  std::optional<RichHeader> header;
  std::vector<std::string> notes;
};

RichHeaderReading read_rich_header(const Image& image);

}  // namespace twinlens
