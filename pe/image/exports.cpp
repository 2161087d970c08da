/*
 * Reads a DLL's exports. It reads the 40-byte export directory through the image, then the DLL's
 * name, then the address, name and name-ordinal tables through read_table, which caps each table
 * and notes any shortfall. Each nonzero slot of the address table becomes a function, and one
 * whose RVA falls inside the directory's own range is read as a forwarder string. Names are joined
 * to functions afterwards by pairing name j with ordinal-table entry j. The address table must be
 * walked first, because it fills the index-to-position map that the name pass looks up.
 */
#include "pe/image/exports.h"

#include <algorithm>

#include "pe/image/little_endian.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

constexpr auto kAllExportFields = [](auto& record, auto&& visit) {
  visit_fields_of_export_directory(record, visit);
};
// Keeps the field visitor and kExportDirectorySize in step at compile time, so that adding or
// dropping a field without changing the size stops the build instead of misdecoding the 40 bytes.
static_assert(packed_size<ImageExportDirectory>(kAllExportFields) == kExportDirectorySize);

// TimeDateStamp follows the 4-byte Characteristics field, so it lies 4 bytes into the directory.
constexpr std::size_t kTimeDateStampAt = 4;

// Up to `claimed` (at most `limit`) entries of `entry_size` bytes at `rva`,
// as many as the file holds; their span, and a note for each shortfall.
FileSpan read_table(const Image& image, const char* what, std::uint32_t rva, std::uint32_t claimed,
                    std::size_t limit, std::size_t entry_size, std::vector<std::uint8_t>& bytes,
                    std::vector<std::string>& notes) {
  bytes.clear();
  // A table claiming no entries reads nothing and adds no note; `bytes` is already cleared, so
  // callers see an empty table and an empty span.
  if (claimed == 0) return {};
  // For example, NumberOfFunctions 3,000,000 with limit 65,536 gives count 65,536 and a note that
  // the rest were not read.
  std::size_t count = std::min<std::size_t>(claimed, limit);
  if (count < claimed) {
    notes.push_back(std::string("export ") + what + " table claims " + std::to_string(claimed) +
                    " entries; " + std::to_string(count) + " read");
  }
  const std::optional<FileSpan> span = image.file_span_of_rva(rva);
  if (!span) {
    notes.push_back(std::string("export ") + what + " table at RVA " + hex_text(rva) +
                    " lies in no byte of the file");
    return {};
  }
  // Only whole entries count: a span of 10 bytes with 4-byte entries holds 2, and the trailing 2
  // bytes are ignored.
  const std::size_t held =
      static_cast<std::size_t>(std::min<std::uint64_t>(span->size / entry_size, count));
  if (held < count) {
    notes.push_back(std::string("export ") + what + " table at RVA " + hex_text(rva) + " claims " +
                    std::to_string(count) + " entries; the file holds " + std::to_string(held));
    count = held;
  }
  if (!image.read(span->offset, count * entry_size, bytes)) {
    notes.push_back(std::string("export ") + what + " table at " + hex_text(span->offset) +
                    " could not be read");
    return {};
  }
  // The span's size comes from the bytes actually read, so when the file holds no whole entry the
  // span keeps its offset with size 0.
  return {span->offset, bytes.size()};
}

// A zero-terminated string at an RVA and its span; notes `what` when the
// file does not hold it whole.
std::optional<std::string> read_string(const Image& image, std::uint32_t rva, FileSpan& span,
                                       const std::string& what, std::vector<std::string>& notes) {
  // The span is looked up first so that an unmapped RVA gets its own note, and so that its offset
  // gives the string's span.
  const std::optional<FileSpan> at = image.file_span_of_rva(rva);
  if (!at) {
    notes.push_back(what + " at RVA " + hex_text(rva) + " lies in no byte of the file");
    return {};
  }
  std::optional<std::string> text = image.string_at_rva(rva, kMaxExportNameLength);
  if (!text) {
    notes.push_back(what + " at RVA " + hex_text(rva) + " has no terminator within " +
                    std::to_string(kMaxExportNameLength) + " bytes or its section");
    return {};
  }
  // The span covers the terminator too: "KERNEL32.dll", 12 characters, spans 13 bytes.
  span = {at->offset, text->size() + 1};
  return text;
}

}  // namespace

ExportsReading read_exports(const Image& image) {
  ExportsReading reading;
  // With no export directory entry, `present` stays false and no note is added.
  const std::optional<DirectoryEntry> directory = image.directory(kExportDirectory);
  if (!directory) return reading;
  reading.present = true;
  std::vector<std::string>& notes = reading.notes;

  std::vector<std::uint8_t> bytes;
  // read_rva needs all 40 bytes inside the one section (or header) span that maps the RVA; a
  // directory that straddles a section's end is not read.
  if (!image.read_rva(directory->rva, kExportDirectorySize, bytes)) {
    notes.push_back("export directory at RVA " + hex_text(directory->rva) +
                    " is not held whole by the file");
    return reading;
  }
  reading.read = true;
  visit_fields_of_export_directory(reading.fields, LittleEndianFields(bytes, 0));
  const ImageExportDirectory& f = reading.fields;
  // The lookup cannot be empty here, since read_rva just found a span for the same RVA.
  reading.directory = {image.file_span_of_rva(directory->rva)->offset, kExportDirectorySize};
  reading.time_date_stamp = {reading.directory.offset + kTimeDateStampAt, 4};
  // A Name of 0 leaves name_read false and adds no note.
  if (f.Name != 0) {
    if (auto name = read_string(image, f.Name, reading.name_span, "the DLL's name", notes)) {
      reading.name = std::move(*name);
      reading.name_read = true;
    }
  }

  std::vector<std::uint8_t> addresses, names, ordinals;
  // The name and name-ordinal tables are both sized by NumberOfNames; their entries are 4 and 2
  // bytes.
  reading.functions_table = read_table(image, "address", f.AddressOfFunctions, f.NumberOfFunctions,
                                       kMaxExportFunctions, 4, addresses, notes);
  reading.names_table = read_table(image, "name", f.AddressOfNames, f.NumberOfNames,
                                   kMaxExportNames, 4, names, notes);
  reading.ordinals_table = read_table(image, "name ordinal", f.AddressOfNameOrdinals,
                                      f.NumberOfNames, kMaxExportNames, 2, ordinals, notes);

  // The functions by index; where each lies in `reading.functions`.
  const std::size_t function_count = addresses.size() / 4;
  // place[i] is where address-table slot i sits in reading.functions; SIZE_MAX marks a slot of RVA
  // 0 that was left out.
  std::vector<std::size_t> place(function_count, SIZE_MAX);
  // The end is summed in 64 bits so that a directory near the top of the 32-bit address space does
  // not wrap to a small value.
  const std::uint64_t directory_end = std::uint64_t{directory->rva} + directory->size;
  for (std::size_t i = 0; i < function_count; ++i) {
    const std::uint32_t rva = le32(addresses, i * 4);
    if (rva == 0) continue;
    ExportedFunction function;
    function.index = static_cast<std::uint32_t>(i);
    // Kept in 64 bits, because Base + index can pass 32 bits: Base 0xFFFFFFFF with index 1 gives
    // 0x100000000.
    function.ordinal = std::uint64_t{f.Base} + i;
    function.rva = rva;
    // Slot i's 4 bytes lie i * 4 bytes into the address table as read.
    function.rva_span = {reading.functions_table.offset + i * 4, 4};
    // As pefile decides: an RVA inside the directory's range is a forwarder.
    if (rva >= directory->rva && rva < directory_end) {
      function.forwarded = true;
      // If the string cannot be read, `forwarded` stays true and `forwarder` is empty; read_string
      // has already added the note.
      function.forwarder =
          read_string(image, rva, function.forwarder_span,
                      "export ordinal " + std::to_string(function.ordinal) + ": forwarder", notes);
    }
    place[i] = reading.functions.size();
    reading.functions.push_back(std::move(function));
  }

  // Only pairs present in both tables are joined: 10 names with 7 ordinal entries read give 7.
  const std::size_t name_count = std::min(names.size() / 4, ordinals.size() / 2);
  for (std::size_t j = 0; j < name_count; ++j) {
    const std::uint32_t name_rva = le32(names, j * 4);
    // The ordinal table holds an index into the address table, not Base + index, so it indexes
    // `place` directly.
    const std::uint16_t index = le16(ordinals, j * 2);
    ExportName name;
    name.index = static_cast<std::uint32_t>(j);
    std::optional<std::string> text =
        read_string(image, name_rva, name.span, "export name " + std::to_string(j), notes);
    // A name that cannot be read is dropped here; read_string has already added its note.
    if (!text) continue;
    name.name = std::move(*text);
    if (index >= function_count) {
      notes.push_back("export name " + std::to_string(j) + " (" + quoted_name(name.name) +
                      "): its ordinal index " + std::to_string(index) +
                      " lies beyond the address table's " + std::to_string(function_count) +
                      " entries read");
      continue;
    }
    if (place[index] == SIZE_MAX) {
      notes.push_back("export name " + std::to_string(j) + " (" + quoted_name(name.name) +
                      "): it names ordinal index " + std::to_string(index) + ", whose RVA is 0");
      continue;
    }
    // Several names can land on one function, and they are appended in name-table order.
    reading.functions[place[index]].names.push_back(std::move(name));
  }
  return reading;
}

}  // namespace twinlens
