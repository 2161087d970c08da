/*
 * Turns header and section values into fixed-width upper-case hex text, and section names into
 * UTF-8. Each hex_text overload widens its value to unsigned and passes its own type's width to
 * HexDigits.
 */
#include "tables/cell_text.h"

namespace twinlens {
// Fills the digits from the right, one nibble at a time, so 0x1A2B at width 8 gives 00001A2B.
HexDigits::HexDigits(std::uint64_t value, std::size_t width) : width_(width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = width; i-- > 0;) {
    digits_[i] = kDigits[value & 0xF];
    value >>= 4;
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
  return ansi_to_utf8(bytes);
}

}  // namespace twinlens
