/*
 * Decodes a version resource blob. Decoder::block reads one block header, clips the block to its
 * parent's end and reads its key, and for_each_child walks the children on 4-byte boundaries.
 * decode checks the root's key, decodes VS_FIXEDFILEINFO and hands each child to the
 * StringFileInfo or VarFileInfo handler. One block counter and one capped note list are shared by
 * the whole walk. read_version_info finds the first VERSION leaf, reads at most 0xFFFF of its
 * bytes, decodes them and records where they lie.
 */
#include "pe/image/version_info.h"

#include <algorithm>
#include <cstdio>

#include "pe/image/little_endian.h"
#include "pe/image/unicode_text.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

constexpr auto kAllFixedFields = [](auto& record, auto&& visit) {
  visit_fields_of_fixed_file_info(record, visit);
};
// Compares packed_size over all visited fields with the 52-byte constant.
static_assert(packed_size<VsFixedFileInfo>(kAllFixedFields) == kFixedFileInfoSize);

// wLength, wValueLength, wType.
constexpr std::size_t kBlockHeaderSize = 6;

// Rounds up to a multiple of four: 13 becomes 16, and 16 stays 16.
std::size_t align4(std::size_t at) {
  return (at + 3) & ~std::size_t{3};
}

// What the file's text puts into a note: printable ASCII only.
std::string printable(const std::string& text) {
  // Keeps at most 64 bytes; each byte of a multibyte UTF-8 character becomes its own '?'.
  std::string out;
  for (const char c : text.substr(0, 64)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

// All offsets count from the start of the blob, as the alignment rule requires.
struct Block {
  std::size_t at = 0;
  std::size_t end = 0;  // at + wLength, clipped to the enclosing block's end
  std::uint16_t value_length = 0;
  std::string key;
  std::size_t value_at = 0;  // past the key and its padding, at most `end`

  // For example, value_at 40 with value_length 52 gives 92, already aligned; the result is clipped
  // to `end`.
  std::size_t children_at() const { return std::min(end, align4(value_at + value_length)); }
};

class Decoder {
 public:
  // Capping size_ at the blob's length keeps every read below an end that is at most size_,
  // because block, text_at, fixed_info and var_file_info each check their bytes against such an
  // end.
  Decoder(const std::vector<std::uint8_t>& bytes, VersionInfoReading& reading)
      : bytes_(bytes), size_(std::min(bytes.size(), kMaxVersionInfoSize)), reading_(reading) {}

  void decode() {
    // The root's parent end is the blob's end.
    const std::optional<Block> root = block(0, size_, "VS_VERSIONINFO");
    if (!root) return;
    if (root->key != "VS_VERSION_INFO") {
      note("the version resource's key is \"" + printable(root->key) +
           "\", not VS_VERSION_INFO; not decoded");
      return;
    }
    reading_.present = true;
    fixed_info(*root);
    for_each_child(*root, "VS_VERSIONINFO", [this](const Block& child) {
      if (child.key == "StringFileInfo") {
        string_file_info(child);
      } else if (child.key == "VarFileInfo") {
        var_file_info(child);
      } else {
        note("version block at " + hex_text(child.at) + " has the unknown key \"" +
             printable(child.key) + "\"; skipped");
      }
    });
  }

 private:
  // Keeps 64 notes, then adds one marker as the 65th and drops everything after it.
  void note(std::string text) {
    if (reading_.notes.size() < kMaxVersionNotes) {
      reading_.notes.push_back(std::move(text));
    } else if (reading_.notes.size() == kMaxVersionNotes) {
      reading_.notes.push_back("further notes on the version resource left out");
    }
  }

  // `units` of UTF-16 from `at`, up to the first zero unit before `end`.
  // Returns the text and where the units stop (past the terminator when
  // there is one); `terminated` says whether there was.
  std::string text_at(std::size_t at, std::size_t end, std::size_t limit, std::size_t& stop,
                      bool& terminated, bool& cut) const {
    // Counts whole units only: at 6 and end 20 give room for 7 units. With limit 256, room 300 and
    // no zero in the first 256 units, `terminated` is false and `cut` is true.
    const std::size_t room = at < end ? (end - at) / 2 : 0;
    const std::size_t units_max = std::min(room, limit);
    std::size_t units = 0;
    while (units < units_max && little_endian<std::uint16_t>(bytes_.data(), at + 2 * units) != 0) {
      ++units;
    }
    terminated = units < units_max;
    cut = !terminated && units == limit && room > limit;
    stop = at + 2 * units + (terminated ? 2 : 0);
    return utf8_of_utf16le(bytes_.data() + at, units);
  }

  // The block at `at`, inside an enclosing block that ends at `parent_end`.
  std::optional<Block> block(std::size_t at, std::size_t parent_end, const std::string& what) {
    const std::string where = what + " at " + hex_text(at);
    // The six header bytes must fit before the parent ends, or wLength cannot be read.
    if (at + kBlockHeaderSize > parent_end) {
      note(where + ": no room for a block header before " + hex_text(parent_end));
      return {};
    }
    // The first block over the limit writes one note and pushes the counter past the limit, so
    // later calls fail silently at the next check.
    if (blocks_ == kMaxVersionBlocks) {
      note("more than " + std::to_string(kMaxVersionBlocks) + " version blocks; the rest not read");
      ++blocks_;
      return {};
    }
    if (blocks_ > kMaxVersionBlocks) return {};
    ++blocks_;
    Block b;
    b.at = at;
    const std::uint16_t length = little_endian<std::uint16_t>(bytes_.data(), at);
    b.value_length = little_endian<std::uint16_t>(bytes_.data(), at + 2);
    if (length < kBlockHeaderSize) {
      note(where + " claims wLength " + std::to_string(length) + ", less than its header");
      return {};
    }
    // An odd length is noted but kept as it is.
    if (length % 2 != 0) {
      note(where + " claims wLength " + std::to_string(length) +
           ", no whole number of UTF-16 units");
    }
    b.end = at + length;
    if (b.end > parent_end) {
      note(where + " claims wLength " + std::to_string(length) + "; it runs past " +
           hex_text(parent_end) + ", where " +
           (parent_end == size_ ? std::string("the blob") : std::string("its parent")) + " ends");
      b.end = parent_end;
    }
    std::size_t stop = 0;
    bool terminated = false;
    bool cut = false;
    b.key = text_at(at + kBlockHeaderSize, b.end, kMaxVersionKeyLength, stop, terminated, cut);
    if (!terminated) {
      note(where + ": its key has no terminator" +
           (cut ? " in " + std::to_string(kMaxVersionKeyLength) + " characters"
                : std::string(" within the block")));
    }
    // Clipped so that a key running to the block's end leaves value_at equal to end, never past
    // it.
    b.value_at = std::min(b.end, align4(stop));
    return b;
  }

  // Calls `visit` with each child of `parent`, one after another on 32-bit
  // boundaries, until the parent's end or a child that cannot be read.
  template <class Visit>
  void for_each_child(const Block& parent, const std::string& what, Visit&& visit) {
    // Children start after the value's padding.
    std::size_t at = parent.children_at();
    while (at < parent.end) {
      // Padding to the parent's end is no child.
      if (parent.end - at < 4) break;
      const std::optional<Block> child = block(at, parent.end, "child of " + what);
      // A child that cannot be read also ends its later siblings.
      if (!child) break;
      visit(*child);
      // Each readable child spans at least six bytes, so `at` always advances and the loop ends.
      at = align4(child->end);
    }
  }

  void fixed_info(const Block& root) {
    const std::size_t length = root.value_length;
    // Without a value there is no fixed info, and both version strings stay empty.
    if (length == 0) return;
    const std::string where = "VS_FIXEDFILEINFO at " + hex_text(root.value_at);
    if (length < kFixedFileInfoSize) {
      note(where + " of " + std::to_string(length) + " bytes is shorter than 52; not decoded");
      return;
    }
    if (root.value_at + kFixedFileInfoSize > root.end) {
      note(where + " runs past its block's end " + hex_text(root.end) + "; not decoded");
      return;
    }
    if (length != kFixedFileInfoSize) {
      note(where + " claims " + std::to_string(length) + " bytes; its first 52 decoded");
    }
    VsFixedFileInfo info;
    visit_fields_of_fixed_file_info(info, LittleEndianFields(bytes_, root.value_at));
    // A wrong signature is only noted; the fields are still decoded and kept.
    if (info.dwSignature != kFixedFileInfoSignature) {
      note(where + " has the signature " + hex_text(info.dwSignature) + ", not 0xFEEF04BD");
    }
    reading_.file_version = version_text(info.dwFileVersionMS, info.dwFileVersionLS);
    reading_.product_version = version_text(info.dwProductVersionMS, info.dwProductVersionLS);
    reading_.fixed = info;
  }

  void string_file_info(const Block& info) {
    for_each_child(info, "StringFileInfo", [this](const Block& table_block) {
      VersionStringTable table;
      table.key = table_block.key;
      // Eight hex digits fit in 32 bits, so stoul cannot overflow: "040904B0" gives language
      // 0x0409 and code page 0x04B0.
      if (table.key.size() == 8 && std::all_of(table.key.begin(), table.key.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
          })) {
        const unsigned long both = std::stoul(table.key, nullptr, 16);
        table.language = static_cast<std::uint16_t>(both >> 16);
        table.code_page = static_cast<std::uint16_t>(both & 0xFFFF);
      } else {
        note("StringTable at " + hex_text(table_block.at) + " has the key \"" +
             printable(table.key) + "\", not eight hex digits");
      }
      for_each_child(table_block, "StringTable " + printable(table.key),
                     [this, &table](const Block& string) {
                       std::size_t stop = 0;
                       bool terminated = false;
                       bool cut = false;
                       VersionString entry;
                       entry.key = string.key;
                       // The value runs from value_at to the block's end, whatever wValueLength
                       // says; only a cut is noted, not a missing terminator.
                       entry.value = text_at(string.value_at, string.end, kMaxVersionStringLength,
                                             stop, terminated, cut);
                       if (cut) {
                         note("version string \"" + printable(string.key) + "\" at " +
                              hex_text(string.at) + " is longer than " +
                              std::to_string(kMaxVersionStringLength) + " characters; cut there");
                       }
                       table.strings.push_back(std::move(entry));
                     });
      // The table is kept even when its key is not hex.
      reading_.string_tables.push_back(std::move(table));
    });
  }

  void var_file_info(const Block& info) {
    for_each_child(info, "VarFileInfo", [this](const Block& var) {
      if (var.key != "Translation") {
        note("Var at " + hex_text(var.at) + " has the key \"" + printable(var.key) +
             "\", not Translation; skipped");
        return;
      }
      // The value is 4-byte pairs of a 16-bit language and a 16-bit code page; a 10-byte value
      // gives two pairs and its last 2 bytes are ignored.
      std::size_t length = var.value_length;
      if (var.value_at + length > var.end) {
        note("Translation at " + hex_text(var.at) + " claims " + std::to_string(length) +
             " bytes of value; its block holds " + std::to_string(var.end - var.value_at));
        length = var.end - var.value_at;
      }
      std::size_t pairs = length / 4;
      // The cap covers all Translation Vars together, so the room left depends on pairs already
      // kept from earlier ones.
      const std::size_t room = kMaxVersionTranslations - reading_.translations.size();
      if (pairs > room) {
        note("more than " + std::to_string(kMaxVersionTranslations) + " translations; " +
             std::to_string(room) + " more read");
        pairs = room;
      }
      for (std::size_t i = 0; i < pairs; ++i) {
        reading_.translations.push_back(
            {le16(bytes_, var.value_at + 4 * i), le16(bytes_, var.value_at + 4 * i + 2)});
      }
    });
  }

  // A reference: the vector must outlive the Decoder, as it does for the temporary in
  // decode_version_info.
  const std::vector<std::uint8_t>& bytes_;
  const std::size_t size_;
  VersionInfoReading& reading_;
  // Counts blocks across the whole blob, not per parent.
  std::size_t blocks_ = 0;
};

}  // namespace

std::string version_text(std::uint32_t ms, std::uint32_t ls) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(ms >> 16),
                static_cast<unsigned>(ms & 0xFFFF), static_cast<unsigned>(ls >> 16),
                static_cast<unsigned>(ls & 0xFFFF));
  return text;
}

// `blob` is left unset, since these bytes come from no file offset.
VersionInfoReading decode_version_info(const std::vector<std::uint8_t>& bytes) {
  VersionInfoReading reading;
  Decoder(bytes, reading).decode();
  return reading;
}

VersionInfoReading read_version_info(const Image& image, const ResourcesReading& resources) {
  VersionInfoReading reading;
  const ResourceLeaf* leaf = first_leaf_of_type(resources, kResourceTypeVersion);
  if (!leaf) return reading;
  // A leaf with no data or with zero bytes gets a note, and `present` stays false.
  if (!leaf->data || leaf->data->size == 0) {
    reading.notes.push_back("the VERSION leaf's data is not in the file");
    return reading;
  }
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(leaf->data->size, kMaxVersionInfoSize));
  std::vector<std::uint8_t> bytes;
  if (!image.read(leaf->data->offset, count, bytes)) {
    reading.notes.push_back("the VERSION leaf's data at " + hex_text(leaf->data->offset) +
                            " could not be read");
    return reading;
  }
  // Replaces the whole reading with the decoded one; the blob span is set afterwards because
  // decoding leaves it empty.
  reading = decode_version_info(bytes);
  reading.blob = FileSpan{leaf->data->offset, count};
  return reading;
}

}  // namespace twinlens
