/*
 * Converts through UTF-16 using the system's ANSI code page, CP_ACP.
 */
#include <windows.h>

#include "pe/wide_text.h"
#include "tables/texts/cell_text.h"

namespace twinlens {

std::string ansi_to_utf8(const std::string& ansi) {
  return wide_to_utf8(code_page_to_wide(CP_ACP, ansi));
}

}  // namespace twinlens
