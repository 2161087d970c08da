/*
 * Turns the bytes of the first MANIFEST resource leaf into UTF-8 lines. read_manifest finds the
 * leaf through first_leaf_of_type, reads at most kMaxManifestSize bytes of its data and passes
 * them to decode_manifest. decode_manifest picks the encoding from a leading BOM, then either
 * converts UTF-16LE to UTF-8 or checks the bytes as UTF-8, and hands the text to split_lines.
 * Notes on cuts and undecodable bytes travel in ManifestText::notes.
 */
#include "pe/image/manifest.h"

#include <algorithm>

#include "pe/image/little_endian.h"
#include "pe/image/unicode_text.h"

namespace twinlens {
namespace {

// Sets out.lines even for empty text, to an empty vector, so an engaged but empty optional means
// text without lines. Example: "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b".
void split_lines(const std::string& text, ManifestText& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    if (lines.size() == kMaxManifestLines) {
      out.notes.push_back("manifest of more than " + std::to_string(kMaxManifestLines) +
                          " lines; the first " + std::to_string(kMaxManifestLines) + " kept");
      break;
    }
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::size_t line_end = end;
    // Only a CR right before the LF is dropped; a CR anywhere else stays in the line.
    if (line_end > start && text[line_end - 1] == '\r') --line_end;
    // A final line break ends the last line; it starts no empty one.
    if (!(last && start == text.size())) {
      lines.push_back(text.substr(start, line_end - start));
    }
    if (last) break;
    start = end + 1;
  }
  out.lines = std::move(lines);
}

}  // namespace

const char* manifest_encoding_name(ManifestEncoding encoding) {
  switch (encoding) {
    case ManifestEncoding::Utf8:
      return "UTF-8";
    case ManifestEncoding::Utf8Bom:
      return "UTF-8 with BOM";
    case ManifestEncoding::Utf16LeBom:
      return "UTF-16LE with BOM";
  }
  // Reached only for a value outside the enumerators.
  return "UTF-8";
}

ManifestText decode_manifest(const std::vector<std::uint8_t>& bytes) {
  ManifestText out;
  std::size_t size = bytes.size();
  if (size > kMaxManifestSize) {
    out.notes.push_back("manifest of " + std::to_string(size) + " bytes; the first " +
                        std::to_string(kMaxManifestSize) + " read");
    size = kMaxManifestSize;
  }
  std::string text;
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    out.encoding = ManifestEncoding::Utf16LeBom;
    // (size - 2) / 2 below rounds down: with 7 bytes the BOM is skipped, the units at bytes 2 to 5
    // are converted and byte 6 is dropped.
    if (size % 2 != 0) {
      out.notes.push_back("UTF-16LE manifest of " + std::to_string(size) +
                          " bytes ends in half a unit; it is left out");
    }
    text = utf8_of_utf16le(bytes.data() + 2, (size - 2) / 2);
  } else {
    std::size_t start = 0;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      out.encoding = ManifestEncoding::Utf8Bom;
      start = 3;
    }
    text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                bytes.begin() + static_cast<std::ptrdiff_t>(size));
    // Returning here leaves out.lines unset, which only this check does; the UTF-16LE path always
    // goes on to split_lines.
    if (!is_valid_utf8(text)) {
      out.notes.push_back("manifest of " + std::to_string(size) +
                          " bytes is not text: neither UTF-8 nor UTF-16LE with a BOM");
      return out;
    }
  }
  split_lines(text, out);
  return out;
}

ManifestReading read_manifest(const Image& image, const ResourcesReading& resources) {
  ManifestReading reading;
  const ResourceLeaf* leaf = first_leaf_of_type(resources, kResourceTypeManifest);
  // A leaf whose data lies outside the file has no data span; it counts as no manifest, with
  // present false.
  if (!leaf || !leaf->data) return reading;
  reading.present = true;
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(leaf->data->size, kMaxManifestSize));
  std::vector<std::uint8_t> bytes;
  // With count 0 nothing is read, and decode_manifest gets no bytes and gives an empty lines
  // vector. A failed read returns with span and lines unset.
  if (count > 0 && !image.read(leaf->data->offset, count, bytes)) {
    reading.text.notes.push_back("the MANIFEST leaf's data at " + hex_text(leaf->data->offset) +
                                 " could not be read");
    return reading;
  }
  reading.span = FileSpan{leaf->data->offset, count};
  reading.text = decode_manifest(bytes);
  // decode_manifest never sees more than kMaxManifestSize bytes here, so its own cut note cannot
  // fire; this note, put first, reports the leaf's full size instead.
  if (count < leaf->data->size) {
    reading.text.notes.insert(reading.text.notes.begin(),
                              "manifest of " + std::to_string(leaf->data->size) +
                                  " bytes; the first " + std::to_string(count) + " read");
  }
  return reading;
}

}  // namespace twinlens
