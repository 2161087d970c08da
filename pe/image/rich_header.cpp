#include "pe/image/rich_header.h"

#include <algorithm>

#include "pe/image/little_endian.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

constexpr std::uint32_t kDans = 0x536E6144;  // "DanS"
constexpr std::uint32_t kRich = 0x68636952;  // "Rich"
// "DanS", its three dwords of padding, "Rich" and the key: a header
// without entries.
constexpr std::size_t kSmallestHeader = 24;

// The first 4-byte-aligned offset in `stub` where "DanS" XORed with a key is
// followed by three dwords of that key (zeros, XORed): a header's start,
// whose key it gives.
std::optional<std::size_t> find_start_marker(const std::vector<std::uint8_t>& stub) {
  for (std::size_t at = 0; at + 16 <= stub.size(); at += 4) {
    const std::uint32_t key = le32(stub, at + 4);
    if ((le32(stub, at) ^ key) == kDans && le32(stub, at + 8) == key &&
        le32(stub, at + 12) == key) {
      return at;
    }
  }
  return {};
}

}  // namespace

RichHeaderReading read_rich_header(const Image& image) {
  RichHeaderReading reading;
  std::vector<std::string>& notes = reading.notes;
  // The stub ends where the NT headers were read: at e_lfanew, or right
  // behind the DOS header when e_lfanew could not be sought to.
  const std::uint64_t stub_end =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(
                                  image.headers().nt_headers_offset, std::int64_t{kDosHeaderSize})),
                              image.file_size());
  const std::uint64_t stub_size = stub_end > kDosHeaderSize ? stub_end - kDosHeaderSize : 0;
  if (stub_size < kSmallestHeader) {
    notes.push_back("DOS stub of " + std::to_string(stub_size) +
                    " bytes is too short for a Rich header");
    return reading;
  }
  const std::size_t searched =
      static_cast<std::size_t>(std::min<std::uint64_t>(stub_size, kMaxRichSearch));
  std::vector<std::uint8_t> stub;
  if (!image.read(kDosHeaderSize, searched, stub)) {
    notes.push_back("the DOS stub could not be read");
    return reading;
  }
  const auto at_offset = [](std::size_t at) { return hex_text(kDosHeaderSize + at); };

  std::optional<std::size_t> rich;
  for (std::size_t at = 0; at + 4 <= stub.size() && !rich; at += 4) {
    if (le32(stub, at) == kRich) rich = at;
  }
  const std::string search_note = "DOS stub of " + std::to_string(stub_size) +
                                  " bytes; its first " + std::to_string(searched) +
                                  " searched for a Rich header";
  if (!rich) {
    if (const std::optional<std::size_t> start = find_start_marker(stub)) {
      notes.push_back("Rich header start marker at " + at_offset(*start) + " (key " +
                      hex_text(le32(stub, *start + 4)) + ") but no \"Rich\" after it");
    } else if (searched < stub_size) {
      notes.push_back(search_note);
    }
    return reading;
  }
  if (*rich + 8 > stub.size()) {
    notes.push_back(searched < stub_size
                        ? search_note
                        : "\"Rich\" at " + at_offset(*rich) + " has no key before the stub's end");
    return reading;
  }
  const std::uint32_t key = le32(stub, *rich + 4);

  // Back from "Rich" to its start marker, no further than the stub's start.
  std::optional<std::size_t> start;
  for (std::size_t at = *rich; at >= 4 && !start;) {
    at -= 4;
    if ((le32(stub, at) ^ key) == kDans) start = at;
  }
  if (!start) {
    notes.push_back("\"Rich\" at " + at_offset(*rich) + " (key " + hex_text(key) +
                    ") has no start marker before it");
    return reading;
  }
  if (*rich - *start < 16) {
    notes.push_back("Rich header at " + at_offset(*start) +
                    " ends before its start marker's padding");
    return reading;
  }
  if (le32(stub, *start + 4) != key || le32(stub, *start + 8) != key ||
      le32(stub, *start + 12) != key) {
    // XORed with the key, zero padding reads back as the key three times.
    notes.push_back("Rich header at " + at_offset(*start) +
                    ": the padding after \"DanS\" is not zero");
  }
  if ((*rich - *start) % 8 != 0) {
    notes.push_back("Rich header at " + at_offset(*start) +
                    ": the dword before \"Rich\" is half an entry, not decoded");
  }

  RichHeader header;
  header.key = key;
  header.span = {kDosHeaderSize + *start, *rich + 8 - *start};
  for (std::size_t at = *start + 16; at + 8 <= *rich; at += 8) {
    const std::uint32_t id = le32(stub, at) ^ key;
    header.entries.push_back({static_cast<std::uint16_t>(id >> 16),
                              static_cast<std::uint16_t>(id & 0xFFFF), le32(stub, at + 4) ^ key,
                              FileSpan{kDosHeaderSize + at, 8}});
  }
  header.clear_span = {kDosHeaderSize + *start, *rich - *start};
  for (std::size_t at = *start; at < *rich; ++at) {
    header.clear_bytes.push_back(
        static_cast<std::uint8_t>(stub[at] ^ (key >> (8 * ((at - *start) % 4)))));
  }
  reading.header = std::move(header);
  return reading;
}

}  // namespace twinlens
