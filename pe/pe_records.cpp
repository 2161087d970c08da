/*
 * Decodes fixed-size little-endian header records (DOS header, 32- and 64-bit NT headers, section
 * header) from raw bytes. Each decode function runs the record's field visitor with a fresh
 * FieldDecoder, which takes bytes in the order the visitor names the fields and picks the byte
 * count from each field's type. The compile-time checks compare packed_size over each record's
 * visited fields with its declared size.
 */
#include "pe/pe_records.h"

namespace twinlens {
namespace {

// Lays little-endian bytes onto fields one after another. The caller has
// checked that the buffer holds the whole record.
class FieldDecoder {
 public:
  explicit FieldDecoder(const std::uint8_t* bytes) : bytes_(bytes) {}

  void operator()(const char*, std::uint8_t& field) { field = bytes_[offset_++]; }

  // Low byte first, then reinterpreted as signed: FF FF gives 0xFFFF, which is -1.
  void operator()(const char*, std::int16_t& field) {
    const auto value =
        static_cast<std::uint16_t>(bytes_[offset_] | (unsigned{bytes_[offset_ + 1]} << 8));
    field = static_cast<std::int16_t>(value);
    offset_ += 2;
  }

  // The four bytes go least significant first, then the value is reinterpreted as signed.
  void operator()(const char*, std::int32_t& field) {
    const std::uint32_t value =
        std::uint32_t{bytes_[offset_]} | (std::uint32_t{bytes_[offset_ + 1]} << 8) |
        (std::uint32_t{bytes_[offset_ + 2]} << 16) | (std::uint32_t{bytes_[offset_ + 3]} << 24);
    field = static_cast<std::int32_t>(value);
    offset_ += 4;
  }

  // Low half then high half, each through the 32-bit overload, which moves offset_ 4 bytes each
  // time.
  void operator()(const char* name, std::int64_t& field) {
    std::int32_t low = 0, high = 0;
    (*this)(name, low);
    (*this)(name, high);
    field = static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(low)) |
                                      static_cast<std::uint64_t>(static_cast<std::uint32_t>(high))
                                          << 32);
  }

  template <class T, std::size_t N>
  void operator()(const char* name, std::array<T, N>& field) {
    // Elements are read in index order, each by its own type's overload.
    for (T& element : field) (*this)(name, element);
  }

 private:
  const std::uint8_t* bytes_;
  // Starts at 0 for each new decoder, which is why every decode call builds its own.
  std::size_t offset_ = 0;
};

constexpr auto kAllDosFields = [](auto& record, auto&& visit) {
  visit_fields_of_dos_header(record, visit);
};
constexpr auto kAllFileHeaderFields = [](auto& record, auto&& visit) {
  visit_fields_of_file_header(record, visit);
};
constexpr auto kAllOptionalHeaderFields = [](auto& record, auto&& visit) {
  visit_fields_of_optional_header(record, visit);
};
constexpr auto kAllNtFields = [](auto& record, auto&& visit) {
  visit_fields_of_nt_headers(record, visit);
};
constexpr auto kAllSectionFields = [](auto& record, auto&& visit) {
  visit_fields_of_section_header(record, visit);
};

static_assert(packed_size<ImageDosHeader>(kAllDosFields) == kDosHeaderSize);
static_assert(packed_size<ImageFileHeader>(kAllFileHeaderFields) == kFileHeaderSize);
static_assert(packed_size<ImageOptionalHeader32>(kAllOptionalHeaderFields) == kOptionalHeaderSize);
static_assert(packed_size<ImageNtHeaders32>(kAllNtFields) == kNtHeadersSize);
static_assert(packed_size<ImageOptionalHeader64>(kAllOptionalHeaderFields) ==
              kOptionalHeader64Size);
static_assert(packed_size<ImageNtHeaders64>(kAllNtFields) == kNtHeaders64Size);
static_assert(packed_size<ImageSectionHeader>(kAllSectionFields) == kSectionHeaderSize);

}  // namespace

// The array-reference parameter makes the compiler check the buffer's size; decode_section_header
// takes a bare pointer, so its caller must supply kSectionHeaderSize bytes.
ImageDosHeader decode_dos_header(const std::uint8_t (&bytes)[kDosHeaderSize]) {
  ImageDosHeader header;
  visit_fields_of_dos_header(header, FieldDecoder(bytes));
  return header;
}

ImageNtHeaders32 decode_nt_headers(const std::uint8_t (&bytes)[kNtHeadersSize]) {
  ImageNtHeaders32 headers;
  visit_fields_of_nt_headers(headers, FieldDecoder(bytes));
  return headers;
}

ImageNtHeaders64 decode_nt_headers64(const std::uint8_t (&bytes)[kNtHeaders64Size]) {
  ImageNtHeaders64 headers;
  visit_fields_of_nt_headers(headers, FieldDecoder(bytes));
  return headers;
}

ImageSectionHeader decode_section_header(const std::uint8_t* bytes) {
  ImageSectionHeader header;
  visit_fields_of_section_header(header, FieldDecoder(bytes));
  return header;
}

}  // namespace twinlens
