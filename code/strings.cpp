#include "code/strings.h"

#include <algorithm>
#include <unordered_set>

#include "code/code_bytes.h"
#include "code/code_comparison.h"
#include "pe/image/unicode_text.h"

namespace twinlens {
namespace {

constexpr std::uint32_t kUninitializedData = 0x80;  // IMAGE_SCN_CNT_UNINITIALIZED_DATA

bool printable(unsigned c) {
  return (c >= 0x20 && c < 0x7F) || c == '\t';
}

// Printable UTF-16 units: ASCII's and Latin-1's. Units beyond them are
// taken for text too rarely to pay for what they bring: any table of
// 16-bit values (addresses, offsets) reads as a run of CJK characters.
bool printable16(unsigned c) {
  return printable(c) || (c >= 0xA0 && c < 0x100);
}

}  // namespace

StringsReading read_strings(const Image& image) {
  StringsReading reading;
  std::vector<std::uint8_t> data;
  bool full = false;
  auto keep = [&](std::string text) {
    if (reading.strings.size() >= kMaxStrings) {
      full = true;
      return;
    }
    reading.strings.push_back(std::move(text));
  };
  // The relocation table's section holds 16-bit entries, which read as
  // runs of punctuation: it holds no text.
  std::optional<std::size_t> relocation_section;
  if (const std::optional<DirectoryEntry> relocations = image.directory(5)) {
    relocation_section = image.section_of_rva(relocations->rva);
  }
  const std::vector<ImageSectionHeader>& sections = image.sections();
  for (std::size_t s = 0; s < sections.size() && !full; ++s) {
    const auto flags = static_cast<std::uint32_t>(sections[s].Characteristics);
    if (is_code_section(sections[s]) || (flags & kUninitializedData) != 0) continue;
    if (relocation_section == s) continue;
    const FileSpan raw = image.raw_data(s);
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(raw.size, kMaxStructureRead));
    if (size == 0 || !image.read(raw.offset, size, data)) continue;

    // ASCII runs.
    std::size_t run = 0;
    for (std::size_t i = 0; i <= data.size() && !full; ++i) {
      if (i < data.size() && printable(data[i])) {
        ++run;
        continue;
      }
      if (run >= kMinStringLength) {
        keep(std::string(reinterpret_cast<const char*>(&data[i - run]),
                         std::min(run, kMaxStringLength)));
      }
      run = 0;
    }
    // UTF-16LE runs, at both alignments: units whose high byte is 0 (see
    // printable16), measured first and made into text only when long enough.
    for (std::size_t start = 0; start < 2 && !full; ++start) {
      std::size_t i = start;
      while (i + 1 < data.size() && !full) {
        std::size_t units = 0;
        while (i + 2 * units + 1 < data.size() && data[i + 2 * units + 1] == 0 &&
               printable16(data[i + 2 * units])) {
          ++units;
        }
        if (units >= kMinStringLength) {
          std::string text;
          for (std::size_t u = 0; u < std::min(units, kMaxStringLength); ++u) {
            append_utf8(text, data[i + 2 * u]);
          }
          keep(std::move(text));
        }
        i += 2 * (units + 1);
      }
    }
  }
  if (full) {
    reading.notes.push_back("more than " + std::to_string(kMaxStrings) +
                            " strings; the rest are not compared");
  }
  return reading;
}

StringChanges compare_strings(const StringsReading& one, const StringsReading& two) {
  StringChanges changes;
  const std::unordered_set<std::string> set_one(one.strings.begin(), one.strings.end());
  const std::unordered_set<std::string> set_two(two.strings.begin(), two.strings.end());
  changes.strings[0] = set_one.size();
  changes.strings[1] = set_two.size();
  std::unordered_set<std::string> counted;
  for (const std::string& text : two.strings) {
    if (set_one.count(text) || !counted.insert(text).second) continue;
    ++changes.added;
    if (changes.first_added.size() < kShownStrings) changes.first_added.push_back(text);
  }
  counted.clear();
  for (const std::string& text : one.strings) {
    if (set_two.count(text) || !counted.insert(text).second) continue;
    ++changes.removed;
    if (changes.first_removed.size() < kShownStrings) changes.first_removed.push_back(text);
  }
  return changes;
}

}  // namespace twinlens
