/*
 * Finds the DPI a window or the system is shown at. It looks up GetDpiForWindow and
 * GetDpiForSystem in user32 at run time, and falls back to the screen's horizontal DPI, then to
 * the layout DPI. InterfaceFont compares the system DPI with the one asked for, and scales a copy
 * of the stock font only when they differ.
 */
#include "app/dpi_win32.h"

#include "app/window_layout.h"

namespace twinlens {
namespace {

// Gives null when user32 is not loaded or lacks the export, so callers take their fallback.
template <class Function>
Function user32_function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  // The usual cast from FARPROC to the function's real type.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

int screen_dpi() {
  const HDC screen = GetDC(nullptr);
  if (screen == nullptr) return kLayoutDpi;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kLayoutDpi;
}

}  // namespace

int window_dpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Static: the lookup runs once, and later calls reuse the pointer.
  static const auto get_dpi_for_window =
      user32_function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (get_dpi_for_window != nullptr) {
    const UINT dpi = get_dpi_for_window(window);
    // A zero answer falls through to the system DPI.
    if (dpi != 0) return static_cast<int>(dpi);
  }
  return system_dpi();
}

int system_dpi() {
  using GetDpiForSystemFunction = UINT(WINAPI*)();
  static const auto get_dpi_for_system =
      user32_function<GetDpiForSystemFunction>("GetDpiForSystem");
  if (get_dpi_for_system != nullptr) {
    const UINT dpi = get_dpi_for_system();
    if (dpi != 0) return static_cast<int>(dpi);
  }
  return screen_dpi();
}

InterfaceFont::InterfaceFont(int dpi) : dpi_(dpi) {
  const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  handle_ = stock;
  const int stock_dpi = system_dpi();
  // The stock font already fits, so owned_ stays null and the destructor deletes nothing.
  if (dpi == stock_dpi) return;
  LOGFONTW font{};
  if (GetObjectW(stock, static_cast<int>(sizeof font), &font) != static_cast<int>(sizeof font)) {
    return;
  }
  // Scales by the ratio of the two DPIs, so going from 96 to 144 makes the height about 1.5 times
  // as large.
  font.lfHeight = scale_between_dpis(font.lfHeight, stock_dpi, dpi);
  font.lfWidth = scale_between_dpis(font.lfWidth, stock_dpi, dpi);
  owned_ = CreateFontIndirectW(&font);
  // Without a font of its own the window still shows its texts, if small.
  if (owned_ != nullptr) handle_ = owned_;
}

InterfaceFont::~InterfaceFont() {
  if (owned_ != nullptr) DeleteObject(owned_);
}

}  // namespace twinlens
