// Tells the user about a failure: a message box with one OK button, no icon
// and no owner, modal to the whole program, waited on until dismissed.
#pragma once

#include <functional>
#include <string>

namespace twinlens {

inline constexpr char kErrorTitle[] = "错误";
inline constexpr char kCannotOpenMessage[] = "打开文件失败";
inline constexpr char kNotPe32Message[] = "不是32位的PE文件";

using MessageBoxService = std::function<void(const std::string& text, const std::string& title)>;

// Texts are UTF-8. The Windows program shows the real message box; tests
// record what would have been shown.

}  // namespace twinlens
