/*
 * Reads a PE image's TLS directory. It looks up directory entry 9, reads the fixed 24-byte (PE32)
 * or 40-byte (PE32+) record and decodes its fields in the layout that matches the file. When
 * AddressOfCallBacks is set, it turns that VA into an RVA by subtracting ImageBase and reads the
 * zero-terminated callback array, keeping at most kMaxTlsCallbacks entries. Each problem is
 * appended to `notes`, and every failure returns the reading filled only as far as it got.
 */
#include "pe/image/tls_directory.h"

#include <utility>

#include "pe/image/directory_reading.h"
#include "pe/image/little_endian.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

// Wraps the field visitor as a value so packed_size can run it over every field of either record.
constexpr auto kAllTlsFields = [](auto& record, auto&& visit) {
  visit_fields_of_tls_directory(record, visit);
};

// Compares packed_size over all visited fields with the declared sizes, so the visitor and the
// constants cannot drift apart unnoticed.
static_assert(packed_size<ImageTlsDirectory32>(kAllTlsFields) == kTlsDirectory32Size);
static_assert(packed_size<ImageTlsDirectory64>(kAllTlsFields) == kTlsDirectory64Size);

// PE32+ takes the 64-bit ImageBase from nt_headers64, which must be set whenever pe32_plus() is
// true; PE32 widens its 32-bit ImageBase.
std::uint64_t image_base(const Image& image) {
  const HeaderReading& headers = image.headers();
  return image.pe32_plus()
             ? static_cast<std::uint64_t>(headers.nt_headers64->OptionalHeader.ImageBase)
             : std::uint64_t{
                   static_cast<std::uint32_t>(headers.nt_headers.OptionalHeader.ImageBase)};
}

}  // namespace

TlsReading read_tls_directory(const Image& image) {
  TlsReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kTlsDirectory);
  // Without an entry, `present` stays false and every other field keeps its default.
  if (!directory) return reading;
  reading.present = true;
  reading.pe32_plus = image.pe32_plus();
  std::vector<std::string>& notes = reading.notes;

  // The loader reads the whole directory whatever the entry's size says.
  const std::size_t width = reading.pe32_plus ? kTlsDirectory64Size : kTlsDirectory32Size;
  // Only a note: a 16-byte entry on PE32 is reported, but all 24 bytes are still read below.
  if (directory->size < width) {
    notes.push_back("TLS directory entry of " + std::to_string(directory->size) +
                    " bytes is smaller than the " + std::to_string(width) + "-byte directory");
  }
  const std::optional<FileSpan> span = directory_span(image, *directory, "TLS directory", notes);
  if (!span) return reading;
  std::vector<std::uint8_t> bytes;
  // The note gives how much the file holds, min(span size, width): a 10-byte span for a 40-byte
  // PE32+ record reads "10 of its 40 bytes".
  if (span->size < width || !image.read(span->offset, width, bytes)) {
    notes.push_back("TLS directory at " + hex_text(span->offset) + ": the file holds " +
                    std::to_string(std::min<std::uint64_t>(span->size, width)) + " of its " +
                    std::to_string(width) + " bytes");
    return reading;
  }
  // The span covers the record's width, not the entry's size.
  reading.span = FileSpan{span->offset, width};
  std::uint64_t callbacks_va = 0;
  if (reading.pe32_plus) {
    visit_fields_of_tls_directory(reading.fields64, LittleEndianFields(bytes, 0));
    callbacks_va = reading.fields64.AddressOfCallBacks;
  } else {
    visit_fields_of_tls_directory(reading.fields32, LittleEndianFields(bytes, 0));
    callbacks_va = reading.fields32.AddressOfCallBacks;
  }
  // Zero means no callback array, so `callbacks` stays empty and `callbacks_span` stays unset.
  if (callbacks_va == 0) return reading;

  const std::uint64_t base = image_base(image);
  // Subtracting here would wrap around to a huge RVA.
  if (callbacks_va < base) {
    notes.push_back("TLS AddressOfCallBacks " + hex_text(callbacks_va) + " lies below ImageBase " +
                    hex_text(base));
    return reading;
  }
  // An RVA has 32 bits: base 0x140000000 and VA 0x240000000 differ by 0x100000000, which cannot be
  // one.
  if (callbacks_va - base > 0xFFFFFFFFu) {
    notes.push_back("TLS AddressOfCallBacks " + hex_text(callbacks_va) +
                    " lies 4 GiB or more past ImageBase " + hex_text(base));
    return reading;
  }
  // For example, VA 0x403000 with ImageBase 0x400000 gives RVA 0x3000.
  const auto rva = static_cast<std::uint32_t>(callbacks_va - base);
  const std::optional<FileSpan> array = image.file_span_of_rva(rva);
  if (!array) {
    notes.push_back("TLS AddressOfCallBacks " + hex_text(callbacks_va) + " (RVA " + hex_text(rva) +
                    ") maps to no byte of the file");
    return reading;
  }
  const std::size_t entry = reading.pe32_plus ? 8 : 4;
  // One past the limit, to see whether the terminator comes right after it.
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(array->size / entry, kMaxTlsCallbacks + 1));
  // Reuses `bytes`; the directory record has already been decoded from it.
  if (!image.read(array->offset, count * entry, bytes)) {
    notes.push_back("TLS callbacks at " + hex_text(array->offset) + " could not be read");
    return reading;
  }
  // Stops at the first zero entry; the size check comes after the zero check, so the extra 4097th
  // slot can only supply the terminator and is never kept.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t va = reading.pe32_plus ? little_endian<std::uint64_t>(bytes.data(), i * 8)
                                               : little_endian<std::uint32_t>(bytes.data(), i * 4);
    if (va == 0) {
      reading.callbacks_terminated = true;
      break;
    }
    if (reading.callbacks.size() == kMaxTlsCallbacks) break;
    reading.callbacks.push_back(va);
  }
  // The span counts the terminator slot when one was found: three PE32+ callbacks plus the zero
  // give 4 × 8 = 32 bytes.
  const std::size_t held = reading.callbacks.size() + (reading.callbacks_terminated ? 1 : 0);
  reading.callbacks_span = FileSpan{array->offset, held * entry};
  if (!reading.callbacks_terminated) {
    // Reaching count > kMaxTlsCallbacks means the file held more entries than the limit; otherwise
    // the file's bytes ran out first.
    if (count > kMaxTlsCallbacks) {
      notes.push_back("TLS callbacks at RVA " + hex_text(rva) + " have no terminator within " +
                      std::to_string(kMaxTlsCallbacks) + " entries; " +
                      std::to_string(kMaxTlsCallbacks) + " read");
    } else {
      notes.push_back("TLS callbacks at RVA " + hex_text(rva) +
                      " have no terminator within the file's bytes; " + std::to_string(count) +
                      " read");
    }
  }
  return reading;
}

}  // namespace twinlens
