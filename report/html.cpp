#include "report/html.h"

#include <cstdint>
#include <cstdio>

namespace twinlens::report {
namespace {

void put_byte_escape(std::string& out, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  out += text;
}

// The length of the valid UTF-8 sequence at `at` (its code point in
// `code`), or 0 where the byte there starts none: overlong forms,
// surrogates and code points past U+10FFFF are not valid.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, std::uint32_t& code) {
  // byte(i) reads relative to `at` without a bounds check, so any read past byte 0 relies on the
  // length test below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  // This test runs before the loop reads bytes 1..length-1, so a sequence cut off by the end of
  // the input is rejected rather than read past the end.
  if (bytes.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // For example, C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so this overlong
  // form is rejected. ED A0 80 decodes to 0xD800, a surrogate, and is rejected too.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool reorders_text(std::uint32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0x200E || code == 0x200F || code == 0x061C;
}

}  // namespace

void put_html_text(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence(bytes, at, code);
    // Only the first byte is escaped; the next pass retries at at+1, which may start a valid
    // sequence again.
    if (length == 0) {
      put_byte_escape(out, static_cast<unsigned char>(bytes[at]));
      ++at;
      continue;
    }
    switch (code) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Code points below 0x80 are single bytes, so casting to one byte gives back the original
        // byte exactly.
        if (code < 0x20 || code == 0x7F) {
          put_byte_escape(out, static_cast<unsigned char>(code));
        } else if (code >= 0x80 && code < 0xA0) {
          // C1 controls: shown by their code point, as they have no glyph.
          char text[16];
          std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(code));
          out += text;
        } else if (reorders_text(code)) {
          char text[16];
          std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(code));
          out += text;
        } else {
          // The validated input bytes are copied as they are; they are the UTF-8 encoding of
          // `code`, so nothing is re-encoded.
          out.append(bytes.data() + at, length);
        }
    }
    at += length;
  }
}

std::string html_text(std::string_view bytes) {
  std::string out;
  put_html_text(out, bytes);
  return out;
}

}  // namespace twinlens::report
