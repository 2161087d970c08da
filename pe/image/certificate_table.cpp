#include "pe/image/certificate_table.h"

#include <algorithm>

#include "pe/image/little_endian.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

constexpr auto kAllCertificateFields = [](auto& record, auto&& visit) {
  visit_fields_of_win_certificate(record, visit);
};
static_assert(packed_size<WinCertificate>(kAllCertificateFields) == kCertificateHeaderSize);

struct Name {
  std::uint16_t value;
  const char* name;
};
// wintrust.h's WIN_CERT_REVISION_* and WIN_CERT_TYPE_*.
constexpr Name kRevisionNames[] = {{0x0100, "REVISION_1_0"}, {0x0200, "REVISION_2_0"}};
constexpr Name kTypeNames[] = {{0x0001, "X509"},
                               {0x0002, "PKCS_SIGNED_DATA"},
                               {0x0003, "RESERVED_1"},
                               {0x0004, "TS_STACK_SIGNED"}};

template <std::size_t N>
const char* name_of(const Name (&names)[N], std::uint16_t value) {
  for (const Name& name : names) {
    if (name.value == value) return name.name;
  }
  return "unknown";
}

// Reads and checks the entry at `at`, which ends the walk when it returns
// nothing: its note says why.
std::optional<CertificateEntry> read_entry(const Image& image, std::uint64_t at, std::uint64_t end,
                                           const std::string& name,
                                           std::vector<std::string>& notes) {
  if (end - at < kCertificateHeaderSize) {
    notes.push_back(name + ": " + std::to_string(end - at) +
                    " bytes left, too few for an entry's 8-byte header");
    return {};
  }
  std::vector<std::uint8_t> bytes;
  if (!image.read(at, kCertificateHeaderSize, bytes)) {
    notes.push_back(name + ": could not be read");
    return {};
  }
  CertificateEntry entry;
  visit_fields_of_win_certificate(entry.fields, LittleEndianFields(bytes, 0));
  const std::uint32_t length = entry.fields.dwLength;
  if (length < kCertificateHeaderSize) {
    notes.push_back(name + ": dwLength " + std::to_string(length) +
                    " is less than its 8-byte header");
    return {};
  }
  if (length > end - at) {
    const bool past_file = at + length > image.file_size();
    notes.push_back(name + ": dwLength " + std::to_string(length) + " runs past the end of the " +
                    (past_file ? "file" : "table") + " (" +
                    hex_text(past_file ? image.file_size() : end) + ")");
    return {};
  }
  entry.revision_name = certificate_revision_name(entry.fields.wRevision);
  entry.type_name = certificate_type_name(entry.fields.wCertificateType);
  entry.span = {at, length};
  entry.certificate = {at + kCertificateHeaderSize, length - kCertificateHeaderSize};
  // Padded by its length, as Windows walks the table: behind a table that
  // is not itself aligned, the entries are no more aligned than the table.
  const std::uint64_t next = at + (std::uint64_t{length} + kCertificateAlignment - 1) /
                                      kCertificateAlignment * kCertificateAlignment;
  entry.padding = {at + length, std::min(next, end) - (at + length)};
  if (entry.padding.size > 0 &&
      (!image.read(entry.padding.offset, static_cast<std::size_t>(entry.padding.size), bytes) ||
       std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }))) {
    entry.padding_zero = false;
    notes.push_back(name + ": its padding holds bytes other than zero");
  }
  return entry;
}

// The zero bytes before the table at `start` that align it, back to the end
// of the sections' raw data at most: a signer pads the file it signs to a
// multiple of 8 before it appends the table. (A table that is not aligned
// is said so; the zeros before it are still the signer's.)
FileSpan alignment_before(const Image& image, std::uint64_t start) {
  std::uint64_t floor = 0;
  for (std::size_t i = 0; i < image.sections().size(); ++i) {
    floor = std::max(floor, image.raw_data(i).end());
  }
  if (start <= floor) return {start, 0};
  const auto most =
      static_cast<std::size_t>(std::min<std::uint64_t>(kCertificateAlignment - 1, start - floor));
  std::vector<std::uint8_t> bytes;
  if (!image.read(start - most, most, bytes)) return {start, 0};
  std::size_t zeros = 0;
  while (zeros < most && bytes[most - 1 - zeros] == 0) ++zeros;
  return {start - zeros, zeros};
}

}  // namespace

const char* certificate_revision_name(std::uint16_t revision) {
  return name_of(kRevisionNames, revision);
}

const char* certificate_type_name(std::uint16_t type) {
  return name_of(kTypeNames, type);
}

CertificateTableReading read_certificate_table(const Image& image) {
  CertificateTableReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kCertificateDirectory);
  if (!directory) {
    // Removing a signature (osslsigncode remove-signature, for one) leaves
    // the zeros that aligned its table at the file's end.
    if (image.file_size() % kCertificateAlignment == 0) {
      reading.alignment = alignment_before(image, image.file_size());
    }
    return reading;
  }
  reading.present = true;
  std::vector<std::string>& notes = reading.notes;

  const std::uint64_t start = directory->rva;  // a file offset, for this entry alone
  const std::uint64_t file_size = image.file_size();
  if (start >= file_size) {
    notes.push_back("certificate table at " + hex_text(start) + " lies past the end of the file (" +
                    hex_text(file_size) + ")");
    return reading;
  }
  std::uint64_t end = start + directory->size;
  if (end > file_size) {
    notes.push_back("certificate table of " + std::to_string(directory->size) + " bytes at " +
                    hex_text(start) + " runs past the end of the file; " +
                    std::to_string(file_size - start) + " held");
    end = file_size;
  }
  reading.table = {start, end - start};
  if (start % kCertificateAlignment != 0) {
    notes.push_back("certificate table at " + hex_text(start) + " is not 8-byte aligned");
  }
  reading.alignment = alignment_before(image, start);
  std::uint64_t at = start;
  while (at < end) {
    if (reading.entries.size() == kMaxCertificates) {
      notes.push_back("certificate table holds more than " + std::to_string(kMaxCertificates) +
                      " entries; " + std::to_string(kMaxCertificates) + " read");
      break;
    }
    const std::string name =
        "certificate entry " + std::to_string(reading.entries.size()) + " at " + hex_text(at);
    std::optional<CertificateEntry> entry = read_entry(image, at, end, name, notes);
    if (!entry) break;
    at = entry->padding.end();
    reading.entries.push_back(std::move(*entry));
  }
  // The walk's note said why it stopped there.
  if (at < end) reading.after_entries = {at, end - at};
  return reading;
}

}  // namespace twinlens
