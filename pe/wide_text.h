// UTF-8 <-> UTF-16 for the Windows builds: the portable code speaks UTF-8,
// the W functions UTF-16. The conversions are defined in wide_text_win32.cpp
// only; it lives in the lowest folder so that every layer and both programs
// can use it.
#pragma once

#include <string>
#include <string_view>

namespace twinlens {

// Whether every byte is 7-bit ASCII: text every code page, UTF-8 among
// them, writes the same, and which widens byte for byte. Portable.
inline bool is_ascii(std::string_view text) {
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

std::wstring utf8_to_wide(std::string_view utf8);
// 8-bit text of a Windows code page (CP_UTF8, CP_ACP, ...) as UTF-16.
std::wstring code_page_to_wide(unsigned code_page, std::string_view text);
std::string wide_to_utf8(std::wstring_view wide);

}  // namespace twinlens
