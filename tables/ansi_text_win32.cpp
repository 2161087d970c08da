#include <windows.h>

#include <algorithm>

#include "pe/wide_text.h"
#include "tables/cell_text.h"

namespace twinlens {

std::string ansi_to_utf8(const std::string& ansi) {
  // Every ANSI code page keeps the 7-bit bytes as they are: section names,
  // nearly always plain ASCII, need no round trip through UTF-16.
  const bool plain = std::all_of(ansi.begin(), ansi.end(), [](char c) { return (c & 0x80) == 0; });
  if (plain) return ansi;
  return wide_to_utf8(code_page_to_wide(CP_ACP, ansi));
}

}  // namespace twinlens
