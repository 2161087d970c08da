#include "app/main_window_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dpi_win32.h"
#include "app/list_view_tables_win32.h"
#include "app/load_file.h"
#include "app/program_state.h"
#include "app/user_message.h"
#include "app/window_layout.h"
#include "compare/compare_tables.h"
#include "compare/row_colour_window_procedure_win32.h"
#include "pe/wide_text.h"
#include "tables/grid/table_operations.h"

namespace twinlens {
namespace {

HWND g_main_window = nullptr;

// Long paths and \\?\ paths fit: the dialog can hand back up to 32767 characters.
constexpr DWORD kPathBufferLength = 32768;

constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
constexpr DWORD kButtonStyle =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER;

// The children other than the tables, in the order of WindowPart.
struct PartControl {
  WindowPart part;
  int id;
  const wchar_t* window_class;
  const wchar_t* text;
  DWORD style;
  DWORD ex_style;
};

constexpr PartControl kPartControls[kWindowPartCount] = {
    {WindowPart::EditFile1, kEditFile1, WC_EDITW, L"", kEditStyle, WS_EX_CLIENTEDGE},
    {WindowPart::OpenFile1, kOpenFile1, WC_BUTTONW, L"打开", kButtonStyle, 0},
    {WindowPart::EditFile2, kEditFile2, WC_EDITW, L"", kEditStyle, WS_EX_CLIENTEDGE},
    {WindowPart::OpenFile2, kOpenFile2, WC_BUTTONW, L"打开", kButtonStyle, 0},
    {WindowPart::TabControl, kTabControl, WC_TABCONTROLW, L"",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0},
    {WindowPart::Compare, kCompare, WC_BUTTONW, L"比较", kButtonStyle, 0},
    {WindowPart::About, kAbout, WC_BUTTONW, L"说明", kButtonStyle, 0},
};

constexpr bool in_part_order() {
  for (int i = 0; i < kWindowPartCount; ++i) {
    if (static_cast<int>(kPartControls[i].part) != i) return false;
  }
  return true;
}
static_assert(in_part_order(), "on_create creates the controls by their position");

int screen_width() {
  return GetSystemMetrics(SM_CXSCREEN);
}

int screen_height() {
  return GetSystemMetrics(SM_CYSCREEN);
}

// The primary screen less its task bars.
LayoutRect work_area() {
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
    return {0, 0, screen_width(), screen_height()};
  }
  return {area.left, area.top, area.right, area.bottom};
}

// A layout rectangle (96 DPI) in pixels at `dpi`.
RECT scaled(const LayoutRect& bounds, int dpi) {
  const LayoutRect rect = scale_for_dpi(bounds, dpi);
  return {rect.left, rect.top, rect.right, rect.bottom};
}

const wchar_t* const kPageTitles[kPageCount] = {L"DOS头", L"文件头", L"可选头", L"目录",
                                                L"节表信息"};

constexpr wchar_t kAboutCaption[] = L"信息：";
constexpr wchar_t kAboutNote[] = L"Twinlens：并排查看并比较两个32位PE文件的文件头。";

// What the window keeps for itself: its tables, each open dialog's last path,
// and the font of the DPI it is laid out for.
struct MainWindowState {
  explicit MainWindowState(HWND window) : tables(window) {}
  ListViewTables tables;
  std::array<std::wstring, 2> last_paths;
  std::unique_ptr<InterfaceFont> font;
};

MainWindowState* state_of(HWND window) {
  return reinterpret_cast<MainWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

HWND create_control(HWND parent, const PartControl& control, const InterfaceFont& font) {
  const RECT bounds = scaled(part_bounds(control.part), font.dpi());
  const HWND child = CreateWindowExW(
      control.ex_style, control.window_class, control.text, control.style, bounds.left, bounds.top,
      bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)),
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  if (child != nullptr) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font.handle()), FALSE);
  }
  return child;
}

void move_control(HWND control, const RECT& bounds, HFONT font) {
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  SetWindowPos(control, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
               bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Shows the tables of one page and hides the others.
void show_page(HWND window, int page) {
  for (const TablePlacement& placement : table_placements()) {
    ShowWindow(GetDlgItem(window, table_control_id(placement.table)),
               placement.page == page ? SW_SHOW : SW_HIDE);
  }
}

void show_message_box_win32(const std::string& text, const std::string& title) {
  MessageBoxW(nullptr, utf8_to_wide(text).c_str(), utf8_to_wide(title).c_str(),
              MB_OK | MB_TASKMODAL);
}

// Creates the children in tab order. The tables come before the tab control,
// so they lie above it and its painting never covers them.
bool on_create(HWND window) {
  MainWindowState& state = *state_of(window);
  state.font = std::make_unique<InterfaceFont>(window_dpi(window));
  const InterfaceFont& font = *state.font;

  const auto first_below_tables = static_cast<std::size_t>(WindowPart::TabControl);
  for (std::size_t i = 0; i < first_below_tables; ++i) {
    if (create_control(window, kPartControls[i], font) == nullptr) return false;
  }
  for (const TablePlacement& placement : table_placements()) {
    if (create_table_list_view(window, placement.table, scaled(placement.bounds, font.dpi()),
                               font.handle(), font.dpi()) == nullptr) {
      return false;
    }
  }
  for (std::size_t i = first_below_tables; i < std::size(kPartControls); ++i) {
    if (create_control(window, kPartControls[i], font) == nullptr) return false;
  }

  const HWND tab = GetDlgItem(window, kTabControl);
  for (int page = 0; page < kPageCount; ++page) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(kPageTitles[page]);
    if (TabCtrl_InsertItem(tab, page, &item) != page) return false;
  }
  // Creation order is not z-order on every platform: put the tab control
  // right behind the last table explicitly.
  SetWindowPos(tab, GetDlgItem(window, table_control_id(TableId::Sections2)), 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  show_page(window, 0);

  state.tables.show_rows();
  services().tables = &state.tables;
  insert_field_name_rows(tables());
  return true;
}

// The window has moved to a display of another scale (or its scale changed):
// the font, every control and column, and the frame the system suggests.
void on_dpi_changed(HWND window, int dpi, const RECT& suggested) {
  MainWindowState& state = *state_of(window);
  auto font = std::make_unique<InterfaceFont>(dpi);
  for (const PartControl& control : kPartControls) {
    move_control(GetDlgItem(window, control.id), scaled(part_bounds(control.part), dpi),
                 font->handle());
  }
  for (const TablePlacement& placement : table_placements()) {
    const HWND view = GetDlgItem(window, table_control_id(placement.table));
    move_control(view, scaled(placement.bounds, dpi), font->handle());
    set_table_column_widths(view, placement.table, dpi);
  }
  // The old font goes only now that no control uses it.
  state.font = std::move(font);
  SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The system keeps windows from growing much beyond the screen; at a high
// DPI the window may need to, and then shows its title bar and as much of the
// rest as fits. It has no sizing border, so the user cannot drag it larger.
void on_get_min_max_info(HWND window, MINMAXINFO& info) {
  const MainWindowState* state = state_of(window);  // nothing yet before WM_NCCREATE
  if (state == nullptr || state->font == nullptr) return;
  const int dpi = state->font->dpi();
  info.ptMaxTrackSize.x = std::max<LONG>(info.ptMaxTrackSize.x, scale_for_dpi(kWindowWidth, dpi));
  info.ptMaxTrackSize.y = std::max<LONG>(info.ptMaxTrackSize.y, scale_for_dpi(kWindowHeight, dpi));
}

// Where the frame goes once the window knows its DPI: the scaled size,
// centred on the screen, its title bar inside the work area.
void place_frame(HWND window) {
  const LayoutRect frame =
      window_frame(state_of(window)->font->dpi(), screen_width(), screen_height(), work_area());
  SetWindowPos(window, nullptr, frame.left, frame.top, frame.width(), frame.height(),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs slot n's open dialog and, if a file was chosen, shows its path and loads it.
void open_file_for_slot(HWND window, int slot) {
  MainWindowState& state = *state_of(window);
  std::wstring& last_path = state.last_paths[static_cast<std::size_t>(slot - 1)];

  std::vector<wchar_t> path(kPathBufferLength, L'\0');
  last_path.copy(path.data(), std::min<std::size_t>(last_path.size(), path.size() - 1));

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = kPathBufferLength;
  dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (!GetOpenFileNameW(&dialog)) return;  // cancelled or failed: nothing changes

  last_path = path.data();
  SetDlgItemTextW(window, slot == 1 ? kEditFile1 : kEditFile2, last_path.c_str());
  load_file_into_slot(std::filesystem::path(last_path), slot);
}

void show_about_box() {
  MessageBoxW(nullptr, kAboutNote, kAboutCaption, MB_OK | MB_TASKMODAL);
}

bool modifier_held() {
  return GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_MENU) < 0;
}

void on_command(HWND window, int id, HWND control, UINT code) {
  if (id == IDCANCEL && control == nullptr) {
    // Escape, as the dialog manager reports it; closes like the close button.
    if (!modifier_held()) PostMessageW(window, WM_CLOSE, 0, 0);
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case kOpenFile1:
      open_file_for_slot(window, 1);
      break;
    case kOpenFile2:
      open_file_for_slot(window, 2);
      break;
    case kCompare:
      compare_tables(row_colouring());
      break;
    case kAbout:
      show_about_box();
      break;
    default:
      break;
  }
}

// The tab control's page changes, and the tables asking for what they show.
LRESULT on_notify(HWND window, NMHDR& header) {
  const ListViewTables& tables = state_of(window)->tables;
  switch (header.code) {
    case TCN_SELCHANGE:
      if (header.idFrom == kTabControl) show_page(window, TabCtrl_GetCurSel(header.hwndFrom));
      break;
    case LVN_GETDISPINFOW:
      tables.answer_display_info(*reinterpret_cast<NMLVDISPINFOW*>(&header));
      break;
    case LVN_ODFINDITEMW: {
      LRESULT row = -1;
      tables.find_row(*reinterpret_cast<const NMLVFINDITEMW*>(&header), row);
      return row;
    }
    default:
      break;
  }
  return 0;
}

LRESULT CALLBACK main_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(new MainWindowState(window)));
      g_main_window = window;
      break;
    }
    case WM_CREATE:
      return on_create(window) ? 0 : -1;
    case WM_COMMAND:
      on_command(window, LOWORD(wparam), reinterpret_cast<HWND>(lparam), HIWORD(wparam));
      return 0;
    case WM_NOTIFY:
      return on_notify(window, *reinterpret_cast<NMHDR*>(lparam));
    case WM_GETMINMAXINFO:
      on_get_min_max_info(window, *reinterpret_cast<MINMAXINFO*>(lparam));
      break;
    case WM_DPICHANGED:
      if (HIWORD(wparam) != 0 && lparam != 0) {
        on_dpi_changed(window, HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      }
      return 0;
    case WM_DESTROY:
      // Nothing may reach the list views once they are gone.
      if (services().tables == &state_of(window)->tables) services().tables = nullptr;
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      delete state_of(window);
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      g_main_window = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

HWND create_main_window(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = main_window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hIconSm = window_class.hIcon;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kMainWindowClass;
  RegisterClassExW(&window_class);  // already registered on a second window: fine

  services().show_message_box = show_message_box_win32;
  // Colours are only ever given with the main window as the parent.
  services().replace_window_procedure = [](WindowRef) -> std::uintptr_t {
    const HWND window = main_window();
    if (window == nullptr) return 0;
    return put_row_colour_window_procedure(window, row_colour_source());
  };

  // Created where it goes at 96 DPI, on the primary screen; its DPI is known
  // only once it exists there.
  const LayoutRect frame = window_frame(kLayoutDpi, screen_width(), screen_height(), work_area());
  const HWND window = CreateWindowExW(0, kMainWindowClass, kMainWindowTitle,
                                      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                      frame.left, frame.top, frame.width(), frame.height(), nullptr,
                                      nullptr, instance, nullptr);
  if (window != nullptr) place_frame(window);
  return window;
}

HWND main_window() {
  return g_main_window;
}

}  // namespace twinlens
