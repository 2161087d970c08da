// The display scale a window is shown at, and the font that goes with it, on
// every Windows from 7 on: the per-monitor calls are looked up at run time.
#pragma once

#include <windows.h>

namespace twinlens {

// The DPI the window is shown at: its monitor's on Windows 10 (1607 and
// later), else the system's.
int window_dpi(HWND window);

// The DPI of the system, which the stock fonts are made for.
int system_dpi();

// The user-interface font at a DPI: the stock DEFAULT_GUI_FONT where that is
// made for the DPI, else a font of the same face at the height scaled to it,
// owned by this object and deleted with it.
class InterfaceFont {
 public:
  explicit InterfaceFont(int dpi);
  ~InterfaceFont();
  InterfaceFont(const InterfaceFont&) = delete;
  InterfaceFont& operator=(const InterfaceFont&) = delete;

  HFONT handle() const { return handle_; }
  int dpi() const { return dpi_; }

 private:
  int dpi_;
  HFONT owned_ = nullptr;
  HFONT handle_ = nullptr;
};

}  // namespace twinlens
