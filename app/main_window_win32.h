// The main window: two file rows, the tab control with the six tables, and
// the compare and about buttons.
#pragma once

#include <windows.h>

#include "app/window_layout.h"

namespace twinlens {

inline constexpr wchar_t kMainWindowClass[] = L"TwinlensMainWindow";
inline constexpr wchar_t kMainWindowTitle[] = L"Twinlens";
// The outer size at 96 DPI; at other DPIs it is scaled.
inline constexpr int kMainWindowWidth = kWindowWidth;
inline constexpr int kMainWindowHeight = kWindowHeight;
inline constexpr int kPageCount = 5;

// Creates the window and its controls, laid out for the DPI of the screen it
// is on, centred on the screen and not yet shown. Creating it installs its
// list views as the tables and gives the header tables their field-name rows.
// Returns nullptr when it cannot.
HWND create_main_window(HINSTANCE instance);

// The main window while it exists, else nullptr.
HWND main_window();

}  // namespace twinlens
