// Names for functions imported by ordinal from the few DLLs that programs
// commonly import that way, as the import hash names them.
#pragma once

#include <cstdint>
#include <string>

namespace twinlens {

// The name of `ordinal` in `dll_lower` (the DLL's name in lower case, with
// its extension: "ws2_32.dll", "wsock32.dll", "oleaut32.dll"), or nullptr
// where the tables have none.
const char* import_ordinal_name(const std::string& dll_lower, std::uint16_t ordinal);

}  // namespace twinlens
