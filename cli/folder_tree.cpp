/*
 * Turns a name from a folder into printable UTF-8. Bytes are decoded as UTF-8 sequences, and
 * UTF-16 units become code points, with surrogate pairs joined. Each code point then goes through
 * one escaping step. Bytes or units that decode to nothing become hex escapes.
 */
#include <cstdint>
#include <type_traits>

#include "cli/folder_tree.h"
#include "pe/image/unicode_text.h"
#include "tables/texts/cell_text.h"

namespace twinlens::cli {
namespace {

void put_hex_escape(std::string& out, char kind, std::uint32_t value, std::size_t digits) {
  out += '\\';
  out += kind;
  out += HexDigits(value, digits).view();
}

// A whole code point, with what printable_name escapes escaped.
void put_code_point(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x20 || code_point == 0x7F) {
    put_hex_escape(out, 'x', code_point, 2);
  } else if (code_point >= 0x80 && code_point <= 0x9F) {
    put_hex_escape(out, 'u', code_point, 4);
  } else if (code_point == '\\') {
    out += "\\\\";
  } else {
    append_utf8(out, code_point);
  }
}

}  // namespace

std::string printable_bytes(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    std::uint32_t code_point = 0;
    const std::size_t length = utf8_sequence(name, code_point);
    // A zero length marks a byte that starts no valid sequence. That byte alone is escaped, and
    // decoding resumes at the next byte.
    if (length == 0) {
      put_hex_escape(out, 'x', static_cast<unsigned char>(name[0]), 2);
      name.remove_prefix(1);
    } else {
      put_code_point(out, code_point);
      name.remove_prefix(length);
    }
  }
  return out;
}

std::string printable_utf16(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::uint32_t unit = name[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      // For example, units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      put_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (name[i + 1] - 0xDC00u));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A high surrogate with no low one after it, or a lone low surrogate, is escaped as its
      // unit.
      put_hex_escape(out, 'u', unit, 4);
    } else {
      put_code_point(out, unit);
    }
  }
  return out;
}

std::string printable_name(const NativeName& name) {
  // Generic only to leave out the branch of the other platform's names.
  return [](const auto& native) {
    using Unit = typename std::decay_t<decltype(native)>::value_type;
    if constexpr (sizeof(Unit) == 1) {
      return printable_bytes(native);
    } else {
      // Each native unit is copied into one char16_t.
      return printable_utf16(std::u16string(native.begin(), native.end()));
    }
  }(name);
}

}  // namespace twinlens::cli
