// Windows: paths in the form the wide file API takes at any length.
#pragma once

#include <string>

namespace twinlens {

// The full path of `path` (relative parts, "." and "..", forward slashes
// resolved). A full path that reaches MAX_PATH opens only as \\?\ plus that
// form (\\?\UNC\server\share\... for a share), which Windows then takes
// literally: it is returned so, and so is every path when
// `extended_form_always` (the folder walk, whose paths grow). A path already
// in that form is kept.
std::wstring full_file_path(const std::wstring& path, bool extended_form_always);

// The system's message for an error code (GetLastError's), as UTF-8 and
// without the full stop and line break it ends with: "Access is denied".
std::string system_reason(unsigned long error);

}  // namespace twinlens
