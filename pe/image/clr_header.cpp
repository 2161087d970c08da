/*
 * Reads the CLR header that directory entry 14 points at and, through its MetaData entry, the
 * metadata root's 16 fixed bytes and version string. read_clr_header maps the entry to a file
 * span, decodes the 72 bytes with the little-endian field visitor and names the flags, then hands
 * the MetaData entry to read_metadata_root. Each stage returns early with a note in reading.notes
 * when the file fails a check, and keeps what it already read. So header and metadata hold only as
 * much as the file could supply.
 */
#include "pe/image/clr_header.h"

#include <utility>

#include "pe/image/directory_reading.h"
#include "pe/image/little_endian.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

constexpr auto kAllCor20Fields = [](auto& record, auto&& visit) {
  visit_fields_of_cor20_header(record, visit);
};

// The fields the visitor walks must add up to the 72 bytes read below, so a field added to or
// dropped from visit_fields_of_cor20_header stops the build instead of shifting every later field.
static_assert(packed_size<ImageCor20Header>(kAllCor20Fields) == kCor20HeaderSize);

// corhdr.h's COMIMAGE_FLAGS_*.
constexpr FlagName kComImageFlagNames[] = {
    {0x00000001, "ILONLY"},
    {0x00000002, "32BITREQUIRED"},
    {0x00000004, "IL_LIBRARY"},
    {0x00000008, "STRONGNAMESIGNED"},
    {0x00000010, "NATIVE_ENTRYPOINT"},
    {0x00010000, "TRACKDEBUGDATA"},
    {0x00020000, "32BITPREFERRED"},
};

}  // namespace

std::vector<std::string> com_image_flag_names(std::uint32_t flags) {
  return flag_names(flags, kComImageFlagNames);
}

namespace {

// Checks run in order: the MetaData entry, then the file, then the signature, then the version's
// Length. Every check before the emplace leaves reading.metadata empty. Every check after it keeps
// the fixed fields and leaves version unset.
void read_metadata_root(const Image& image, const CorDataDirectory& metadata, ClrReading& reading) {
  std::vector<std::string>& notes = reading.notes;
  if (metadata.VirtualAddress == 0) {
    notes.push_back("CLR header has no metadata");
    return;
  }
  // Besides rejecting a root too short to hold its fixed fields, this guarantees Size is at least
  // 16, so the subtraction in the Length check further down cannot wrap around.
  if (metadata.Size < kMetadataRootFixedSize) {
    notes.push_back("CLR metadata of " + std::to_string(metadata.Size) +
                    " bytes is shorter than its root's 16 fixed bytes");
    return;
  }
  const std::optional<FileSpan> span = image.file_span_of_rva(metadata.VirtualAddress);
  if (!span) {
    notes.push_back("CLR metadata at RVA " + hex_text(metadata.VirtualAddress) +
                    " lies in no byte of the file");
    return;
  }
  std::vector<std::uint8_t> bytes;
  // This makes span->size at least 16, which keeps the later span->size - 16 from wrapping around.
  if (span->size < kMetadataRootFixedSize ||
      !image.read(span->offset, kMetadataRootFixedSize, bytes)) {
    notes.push_back("CLR metadata at " + hex_text(span->offset) +
                    ": the file ends inside its root's 16 fixed bytes");
    return;
  }
  MetadataRoot root;
  root.signature = le32(bytes, 0);
  root.major_version = le16(bytes, 4);
  root.minor_version = le16(bytes, 6);
  root.reserved = le32(bytes, 8);
  root.length = le32(bytes, 12);
  root.span = {span->offset, kMetadataRootFixedSize};
  // The root is stored before its signature is checked, so a file with a wrong signature still
  // shows its fixed fields; kept is the stored copy that the version is later written into.
  MetadataRoot& kept = reading.metadata.emplace(root);

  if (root.signature != kMetadataSignature) {
    notes.push_back("CLR metadata signature " + hex_text(root.signature) +
                    " is not BSJB (0x424A5342); its version not read");
    return;
  }
  const std::string length = "CLR metadata version Length " + std::to_string(root.length);
  if (root.length > kMaxMetadataVersionLength) {
    notes.push_back(length + " is more than the " + std::to_string(kMaxMetadataVersionLength) +
                    " bytes the format allows; not read");
    return;
  }
  // Length is checked against the metadata's own Size as well as against the file. For example,
  // Size 20 with Length 12 leaves only 4 bytes after the fixed fields, so the version is not read.
  if (root.length > metadata.Size - kMetadataRootFixedSize) {
    notes.push_back(length + " runs past the metadata's " + std::to_string(metadata.Size) +
                    " bytes; not read");
    return;
  }
  if (root.length > span->size - kMetadataRootFixedSize ||
      !image.read(span->offset + kMetadataRootFixedSize, root.length, bytes)) {
    notes.push_back(length + " runs past the file's bytes; not read");
    return;
  }
  // The version ends at the first zero byte. With Length 12 holding "v4.0.30319", a zero and one
  // padding zero, the terminator sits at index 10, so the version is the 10 characters before it.
  const auto terminator = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  // Once the bytes are read, a Length of 0 gives an empty version with no note. When no zero is
  // found, the whole Length bytes become the version and a note records it.
  if (terminator == bytes.end() && root.length > 0) {
    notes.push_back("CLR metadata version has no terminator within its " +
                    std::to_string(root.length) + " bytes");
  }
  kept.version = std::string(bytes.begin(), terminator);
  kept.version_span = FileSpan{span->offset + kMetadataRootFixedSize, root.length};
}

}  // namespace

ClrReading read_clr_header(const Image& image) {
  ClrReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kClrDirectory);
  if (!directory) return reading;
  reading.present = true;
  std::vector<std::string>& notes = reading.notes;

  // A directory entry that is too small only adds a note here. Whether the header is decoded
  // depends on how many bytes the mapped span really holds.
  if (directory->size < kCor20HeaderSize) {
    notes.push_back("CLR directory entry of " + std::to_string(directory->size) +
                    " bytes is smaller than the 72-byte header");
  }
  const std::optional<FileSpan> span = directory_span(image, *directory, "CLR header", notes);
  if (!span) return reading;
  std::vector<std::uint8_t> bytes;
  // The note gives the bytes held, capped at 72. For example, a span of 40 bytes reads "holds 40
  // of its 72 bytes".
  if (span->size < kCor20HeaderSize || !image.read(span->offset, kCor20HeaderSize, bytes)) {
    notes.push_back("CLR header at " + hex_text(span->offset) + ": the file holds " +
                    std::to_string(std::min<std::uint64_t>(span->size, kCor20HeaderSize)) +
                    " of its 72 bytes");
    return reading;
  }
  ImageCor20Header& header = reading.header.emplace();
  visit_fields_of_cor20_header(header, LittleEndianFields(bytes, 0));
  reading.span = {span->offset, kCor20HeaderSize};
  reading.flag_names = com_image_flag_names(header.Flags);
  // A cb other than 72 is only noted. The 72 bytes are still decoded in the fixed layout, and the
  // metadata is still read.
  if (header.cb != kCor20HeaderSize) {
    notes.push_back("CLR header's cb is " + std::to_string(header.cb) + ", not 72");
  }
  read_metadata_root(image, header.MetaData, reading);
  return reading;
}

}  // namespace twinlens
