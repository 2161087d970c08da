// The text of the UTF-16LE strings resources hold (names, version strings,
// manifests), as the UTF-8 the rest of the program prints, and the check
// that bytes already are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace twinlens {

// `units` UTF-16LE code units from `bytes`, which the caller has checked
// hold 2 * units bytes, as UTF-8. A surrogate that pairs with no other is
// written as the six characters "\uD83D" (upper-case hex), so that the text
// is always valid UTF-8 and the same units always give the same text.
std::string utf8_of_utf16le(const std::uint8_t* bytes, std::size_t units);

// Appends `code_point` (at most U+10FFFF) to `out` as UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);

// The length of the well-formed UTF-8 sequence at the start of `text` (the
// shortest form, no surrogate, at most U+10FFFF) and its code point; 0 where
// there is none.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code_point);

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool is_valid_utf8(const std::string& text);

}  // namespace twinlens
