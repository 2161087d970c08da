#include "pe/image/unicode_text.h"

#include <cstdio>

#include "pe/image/little_endian.h"

namespace twinlens {
namespace {

void append_escaped(std::string& out, std::uint16_t unit) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(unit));
  out += text;
}

}  // namespace

std::string utf8_of_utf16le(const std::uint8_t* bytes, std::size_t units) {
  std::string out;
  // Every unit yields at least one byte, so `units` is a lower bound on the output length.
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = little_endian<std::uint16_t>(bytes, 2 * i);
    // A high surrogate is paired only when another unit follows; the i + 1 < units check keeps the
    // read inside the caller's 2 * units bytes.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const auto low = little_endian<std::uint16_t>(bytes, 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((std::uint32_t{unit} - 0xD800) << 10) + (low - 0xDC00u));
        ++i;
        continue;
      }
    }
    // Reached by a low surrogate on its own, or by a high one that is last or is not followed by a
    // low one.
    if (unit >= 0xD800 && unit < 0xE000) {
      append_escaped(out, unit);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// The range picks one to four bytes; U+00E9 becomes 0xC3 (0xC0 | 0xE9 >> 6) and 0xA9 (0x80 |
// 0x29).
void append_utf8(std::string& out, std::uint32_t code_point) {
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

// The lead byte's top bits set the length and its payload bits, and each continuation byte must be
// 10xxxxxx and adds six bits. C0 80 decodes to 0, below the 0x80 minimum, so the overlong form
// returns 0.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point) {
  if (text.empty()) return 0;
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
    // A continuation byte (0x80–0xBF) or a byte from 0xF8 up cannot start a sequence.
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

// Empty text is valid; any sequence that fails makes the whole text invalid.
bool is_valid_utf8(const std::string& text) {
  std::string_view rest = text;
  std::uint32_t code_point = 0;
  while (!rest.empty()) {
    const std::size_t length = utf8_sequence(rest, code_point);
    if (length == 0) return false;
    rest.remove_prefix(length);
  }
  return true;
}

}  // namespace twinlens
