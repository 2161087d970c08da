#include "tables/texts/cell_text.h"

#include "pe/wide_text.h"

namespace twinlens {
namespace {

// The two digits of every byte value, so that a value is written a byte at a
// time: the fill of a large section table writes a third of a million.
struct ByteDigits {
  char pairs[256][2];
  constexpr ByteDigits() : pairs() {
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
      pairs[byte][0] = kDigits[byte >> 4];
      pairs[byte][1] = kDigits[byte & 0xF];
    }
  }
};
constexpr ByteDigits kByteDigits;

}  // namespace

// Widths are 2, 4, 8 or 16: whole bytes.
HexDigits::HexDigits(std::uint64_t value, std::size_t width) : width_(width) {
  for (std::size_t i = width; i >= 2; i -= 2) {
    const char* pair = kByteDigits.pairs[value & 0xFF];
    digits_[i - 2] = pair[0];
    digits_[i - 1] = pair[1];
    value >>= 8;
  }
}

namespace {

std::string hex_digits(std::uint64_t value, std::size_t width) {
  return std::string(HexDigits(value, width).view());
}

}  // namespace

std::string hex_text(std::uint8_t value) {
  return hex_digits(value, 2);
}

std::string hex_text(std::int16_t value) {
  return hex_digits(static_cast<std::uint16_t>(value), 4);
}

std::string hex_text(std::int32_t value) {
  return hex_digits(static_cast<std::uint32_t>(value), 8);
}

std::string hex_text(std::int64_t value) {
  return hex_digits(static_cast<std::uint64_t>(value), 16);
}

std::string section_name_text(const std::array<std::uint8_t, 8>& name) {
  std::size_t length = 0;
  while (length < name.size() && name[length] != 0) ++length;
  std::string bytes(reinterpret_cast<const char*>(name.data()), length);
  // Every ANSI code page keeps the 7-bit bytes as they are: names, nearly
  // always plain ASCII, need no conversion.
  return is_ascii(bytes) ? bytes : ansi_to_utf8(bytes);
}

}  // namespace twinlens
