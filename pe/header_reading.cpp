#include "pe/header_reading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

namespace twinlens {
namespace {

HeaderReading& stop_at(HeaderReading& reading, ReadStop stop, std::size_t got = 0) {
  reading.stop = stop;
  reading.short_read_bytes = got;
  return reading;
}

// Whether every field the visitor names holds the same value in both
// records: the second record's fields are visited first, their addresses
// kept in order, then the first record's compared with them.
template <class Record, class VisitAll>
bool fields_equal(const Record& one, const Record& two, VisitAll visit_all) {
  std::array<const void*, 96> others{};
  std::size_t count = 0;
  visit_all(two, [&](const char*, const auto& field) { others.at(count++) = &field; });
  bool equal = true;
  count = 0;
  visit_all(one, [&](const char*, const auto& field) {
    using Field = std::decay_t<decltype(field)>;
    equal = equal && field == *static_cast<const Field*>(others[count++]);
  });
  return equal;
}

}  // namespace

bool same_headers(const HeaderReading& one, const HeaderReading& two) {
  if (one.stop != ReadStop::Complete || two.stop != ReadStop::Complete ||
      one.nt_headers64.has_value() != two.nt_headers64.has_value() ||
      one.sections.size() != two.sections.size()) {
    return false;
  }
  const auto dos = [](auto& h, auto&& visit) { visit_fields_of_dos_header(h, visit); };
  const auto nt = [](auto& h, auto&& visit) { visit_fields_of_nt_headers(h, visit); };
  const auto section = [](auto& h, auto&& visit) { visit_fields_of_section_header(h, visit); };
  if (!fields_equal(one.dos_header, two.dos_header, dos) ||
      !fields_equal(one.nt_headers, two.nt_headers, nt) ||
      (one.nt_headers64 && !fields_equal(*one.nt_headers64, *two.nt_headers64, nt))) {
    return false;
  }
  for (std::size_t i = 0; i < one.sections.size(); ++i) {
    if (!fields_equal(one.sections[i], two.sections[i], section)) return false;
  }
  return true;
}

HeaderReading read_headers(FileReader& file, const ReadingRules& rules) {
  HeaderReading reading;

  std::uint8_t dos_bytes[kDosHeaderSize];
  const std::size_t dos_got = file.read_at(0, dos_bytes, sizeof dos_bytes);
  if (dos_got < sizeof dos_bytes) return stop_at(reading, ReadStop::ShorterThanDosHeader, dos_got);
  reading.dos_header = decode_dos_header(dos_bytes);
  if (reading.dos_header.e_magic != kDosSignature) return stop_at(reading, ReadStop::NoMzSignature);

  // A negative e_lfanew cannot be sought to: the NT headers are then read
  // where the file stands, right behind the DOS header.
  const std::int32_t e_lfanew = reading.dos_header.e_lfanew;
  reading.nt_headers_offset = e_lfanew >= 0 ? e_lfanew : std::int64_t{kDosHeaderSize};

  std::uint8_t nt_bytes[kNtHeaders64Size];
  const std::size_t nt_asked = rules.pe32_plus_layout ? kNtHeaders64Size : kNtHeadersSize;
  const std::size_t nt_got = file.read_at(reading.nt_headers_offset, nt_bytes, nt_asked);
  if (nt_got < kNtHeadersSize) {
    // Where the bytes reach the Magic, they say which layout was cut short.
    constexpr std::size_t kMagicEnd = 24 + 2;  // Signature, file header, Magic
    reading.cut_short_pe32_plus = rules.pe32_plus_layout && nt_got >= kMagicEnd &&
                                  (nt_bytes[24] | static_cast<unsigned>(nt_bytes[25]) << 8) ==
                                      static_cast<unsigned>(kPe32PlusMagic);
    return stop_at(reading, ReadStop::NtHeadersCutShort, nt_got);
  }
  std::uint8_t pe32_bytes[kNtHeadersSize];
  std::memcpy(pe32_bytes, nt_bytes, sizeof pe32_bytes);
  reading.nt_headers = decode_nt_headers(pe32_bytes);
  if (rules.pe32_plus_layout && reading.nt_headers.OptionalHeader.Magic == kPe32PlusMagic) {
    if (nt_got < kNtHeaders64Size) return stop_at(reading, ReadStop::NtHeadersCutShort, nt_got);
    reading.nt_headers64 = decode_nt_headers64(nt_bytes);
  }
  if (reading.nt_headers.Signature != kNtSignature)
    return stop_at(reading, ReadStop::NoPeSignature);

  const std::size_t optional_header_size =
      static_cast<std::uint16_t>(reading.nt_headers.FileHeader.SizeOfOptionalHeader);
  if (rules.layout_from_header_fields) {
    const std::size_t directory_at = reading.nt_headers64
                                         ? kOptionalHeader64Size - kDataDirectoryCount * 8
                                         : kOptionalHeaderSize - kDataDirectoryCount * 8;
    const auto counted = static_cast<std::uint32_t>(
        reading.nt_headers64 ? reading.nt_headers64->OptionalHeader.NumberOfRvaAndSizes
                             : reading.nt_headers.OptionalHeader.NumberOfRvaAndSizes);
    const std::size_t fitting =
        optional_header_size > directory_at ? (optional_header_size - directory_at) / 8 : 0;
    reading.directory_entries =
        std::min<std::size_t>({kDataDirectoryCount, std::size_t{counted}, fitting});
  }

  const ImageDataDirectory& imports =
      reading.nt_headers64 ? reading.nt_headers64->OptionalHeader.DataDirectory[kImportDirectory]
                           : reading.nt_headers.OptionalHeader.DataDirectory[kImportDirectory];
  reading.has_import_directory = reading.directory_entries > kImportDirectory && imports.Size > 0;
  if (rules.import_directory_required && !reading.has_import_directory) {
    return stop_at(reading, ReadStop::NoImportDirectory);
  }

  // The PE/COFF count is unsigned: 0x8000 to 0xFFFF are section counts too.
  // The section headers follow the fixed-size NT headers record just read,
  // whatever SizeOfOptionalHeader says. Taking e_lfanew + 248 literally for
  // a negative e_lfanew would read them from inside the headers instead.
  // 64-bit arithmetic: no overflow near 2^31.
  reading.section_count =
      static_cast<std::uint16_t>(reading.nt_headers.FileHeader.NumberOfSections);
  reading.section_headers_offset =
      reading.nt_headers_offset + static_cast<std::int64_t>(reading.nt_headers_size());
  if (rules.layout_from_header_fields) {
    reading.section_headers_offset =
        reading.nt_headers_offset +
        static_cast<std::int64_t>(4 + kFileHeaderSize + optional_header_size);
  }
  if (reading.section_count > 0) {
    // Left uninitialised: the read fills it, and a file that claims many
    // sections but is short then costs no more than the bytes it has.
    const std::size_t size = reading.section_count * kSectionHeaderSize;
    const std::unique_ptr<std::uint8_t[]> section_bytes(new std::uint8_t[size]);
    const std::size_t got = file.read_at(reading.section_headers_offset, section_bytes.get(), size);
    if (got != size) return stop_at(reading, ReadStop::SectionHeadersCutShort, got);
    reading.sections.reserve(reading.section_count);
    for (std::size_t i = 0; i < reading.section_count; ++i) {
      reading.sections.push_back(decode_section_header(&section_bytes[i * kSectionHeaderSize]));
    }
  }
  reading.stop = ReadStop::Complete;
  return reading;
}

HeaderReading read_headers_of_file(const std::filesystem::path& path, const ReadingRules& rules) {
  const std::unique_ptr<FileReader> file = open_file_for_reading(path);
  if (!file) return HeaderReading{};
  return read_headers(*file, rules);
}

}  // namespace twinlens
