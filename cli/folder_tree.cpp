#include <cstdint>
#include <type_traits>

#include "cli/folder_tree.h"

namespace twinlens::cli {
namespace {

void put_hex_escape(std::string& out, char kind, std::uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void put_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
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
    put_utf8(out, code_point);
  }
}

// The length of the valid UTF-8 sequence at the start of `text` (shortest
// form, no surrogates, at most U+10FFFF) and its code point; 0 if there is none.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code_point = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code_point = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code_point = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3Fu);
  }
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string printable_bytes(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    std::uint32_t code_point = 0;
    const std::size_t length = utf8_sequence(name, code_point);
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
      put_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (name[i + 1] - 0xDC00u));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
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
      return printable_utf16(std::u16string(native.begin(), native.end()));
    }
  }(name);
}

}  // namespace twinlens::cli
