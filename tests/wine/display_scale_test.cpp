// The window at display scales from 100 % to 300 %: Wine takes the DPI from
// the LogPixels setting when a program starts, so each scale is shown by a
// program started after the test has set it: the real twinlens.exe, read
// from outside, and this test program again in a test-only role, which
// measures the texts with the controls' own fonts and reads the painted
// colours. A move to a monitor of another scale cannot happen under Wine; the
// tests send the window the message Windows sends then.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/list_view_tables_win32.h"
#include "app/load_file.h"
#include "app/main_window_win32.h"
#include "app/program_state.h"
#include "app/user_message.h"
#include "pe/wide_text.h"
#include "support/child_process.h"
#include "support/dialog_driver.h"
#include "support/main_window_driver.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "support/window_pixels.h"
#include "support/window_reading.h"
#include "support/window_test_support.h"
#include "tables/grid/table_layout.h"

namespace twinlens {
namespace {

using test::Bounds;
using test::kTablePlaces;
using test::TablePlace;

// The common steps of Windows' scale setting and those between them.
constexpr int kDpis[] = {96, 120, 144, 168, 192, 240, 288};

// Set in the environment of this program's child: the DPI it was started at.
constexpr wchar_t kChildDpiVariable[] = L"TWINLENS_TEST_CHILD_DPI";

// --- The layout, in 96-DPI pixels -------------------------------------------

struct PartFigures {
  int id;
  Bounds bounds;  // client coordinates
};

constexpr PartFigures kParts[] = {
    {kEditFile1, {8, 16, 576, 20}},    {kOpenFile1, {592, 14, 88, 24}},
    {kEditFile2, {8, 46, 576, 20}},    {kOpenFile2, {592, 44, 88, 24}},
    {kTabControl, {14, 73, 664, 327}}, {kCompare, {408, 409, 112, 32}},
    {kAbout, {568, 408, 96, 32}},
};

// A cell named by its table, the name in its row's column 0, and its column.
using CellName = std::tuple<TableId, std::string, int>;

// The cells whose texts the 96-DPI column widths already cut short: two long
// field names, and e_res2's forty digits.
const std::set<CellName> kCellsCutAt96 = {
    {TableId::Dos, "e_res2", 1},
    {TableId::Dos, "e_res2", 2},
    {TableId::OptionalHeader, "MajorOperatingSystemVersion", 0},
    {TableId::OptionalHeader, "MinorOperatingSystemVersion", 0},
};

int scaled(int value, int dpi) {
  return MulDiv(value, dpi, 96);
}

// Every edge of a 96-DPI rectangle scaled, as client coordinates.
Bounds scaled(const Bounds& bounds, int dpi) {
  const int left = scaled(bounds.left, dpi);
  const int top = scaled(bounds.top, dpi);
  return {left, top, scaled(bounds.left + bounds.width, dpi) - left,
          scaled(bounds.top + bounds.height, dpi) - top};
}

Bounds in_client(const TablePlace& figures) {
  return {14 + figures.bounds.left, 73 + figures.bounds.top, figures.bounds.width,
          figures.bounds.height};
}

RECT work_area() {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// The outer frame: scaled, centred on the screen, top-left corner kept inside
// the work area.
Bounds expected_frame(int dpi) {
  const int width = scaled(697, dpi), height = scaled(477, dpi);
  const RECT work = work_area();
  return {std::max<int>((GetSystemMetrics(SM_CXSCREEN) - width) / 2, work.left),
          std::max<int>((GetSystemMetrics(SM_CYSCREEN) - height) / 2, work.top), width, height};
}

Bounds frame_of(HWND window) {
  RECT frame{};
  GetWindowRect(window, &frame);
  return test::bounds_of(frame);
}

// --- What the window shows, read as any program can ---------------------------

// Controls at the scaled figures and columns at the scaled widths.
void expect_scaled_layout(HWND window, int dpi) {
  SCOPED_TRACE(testing::Message() << dpi << " DPI");
  for (const PartFigures& part : kParts) {
    EXPECT_EQ(test::bounds_of(test::rect_in_parent(GetDlgItem(window, part.id))),
              scaled(part.bounds, dpi))
        << "control " << part.id;
  }
  for (const TablePlace& figures : kTablePlaces) {
    const HWND view = GetDlgItem(window, table_control_id(figures.table));
    EXPECT_EQ(test::bounds_of(test::rect_in_parent(view)), scaled(in_client(figures), dpi))
        << test::table_name(figures.table);
    std::vector<int> widths, expected;
    for (const TableColumn& column : table_columns(figures.table)) {
      expected.push_back(scaled(column.width, dpi));
      widths.push_back(ListView_GetColumnWidth(view, static_cast<int>(widths.size())));
    }
    EXPECT_EQ(widths, expected) << test::table_name(figures.table) << " column widths";
  }
}

bool overlap(const RECT& a, const RECT& b) {
  RECT common{};
  return IntersectRect(&common, &a, &b) != FALSE;
}

bool inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Whatever the figures: no two controls overlap, except the tables on the
// tab control that holds them, and all of them lie inside the client area.
void expect_sound_layout(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  std::vector<std::pair<int, RECT>> parts;
  for (const PartFigures& part : kParts) {
    parts.emplace_back(part.id, test::rect_in_parent(GetDlgItem(window, part.id)));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_TRUE(inside(parts[i].second, client)) << "control " << parts[i].first;
    for (std::size_t j = i + 1; j < parts.size(); ++j) {
      EXPECT_FALSE(overlap(parts[i].second, parts[j].second))
          << "controls " << parts[i].first << " and " << parts[j].first;
    }
  }
  const RECT tab = test::rect_in_parent(GetDlgItem(window, kTabControl));
  for (const TablePlace& a : kTablePlaces) {
    const RECT rect = test::rect_in_parent(GetDlgItem(window, table_control_id(a.table)));
    EXPECT_TRUE(inside(rect, tab)) << test::table_name(a.table);
    for (const TablePlace& b : kTablePlaces) {
      if (a.page != b.page || a.table >= b.table) continue;
      EXPECT_FALSE(
          overlap(rect, test::rect_in_parent(GetDlgItem(window, table_control_id(b.table)))))
          << test::table_name(a.table) << " and " << test::table_name(b.table);
    }
  }
}

// --- Texts against the controls that show them, in this process ----------------

HFONT font_of(HWND control) {
  return reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
}

LOGFONTW logfont_of(HGDIOBJ font) {
  LOGFONTW description{};
  GetObjectW(font, sizeof description, &description);
  return description;
}

// A text's size in the control's own font; the height is the font's line.
SIZE text_size(HWND control, const std::wstring& text) {
  const HDC dc = GetDC(control);
  const HGDIOBJ previous = SelectObject(dc, font_of(control));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  size.cy = std::max(size.cy, metrics.tmHeight);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return size;
}

// What a list view leaves before a cell's text, a header around a column
// title, and a button around its caption, at 96 DPI; scaled with the rest.
constexpr int kCellPadding = 7;
constexpr int kHeaderPadding = 12;
constexpr int kButtonPadding = 4;
constexpr int kButtonVerticalPadding = 2;

// The controls' texts are not cut: button captions, the edit boxes' line,
// the page titles in one row above the tables, the column titles, and every
// cell's text but those the 96-DPI widths already cut.
void expect_texts_fit(HWND window, int dpi) {
  SCOPED_TRACE(testing::Message() << dpi << " DPI");
  for (int id : {kOpenFile1, kOpenFile2, kCompare, kAbout}) {
    const HWND button = GetDlgItem(window, id);
    RECT client{};
    GetClientRect(button, &client);
    const SIZE text = text_size(button, utf8_to_wide(test::window_text_utf8(button)));
    EXPECT_LE(text.cx + 2 * scaled(kButtonPadding, dpi), client.right) << "button " << id;
    EXPECT_LE(text.cy + 2 * scaled(kButtonVerticalPadding, dpi), client.bottom) << "button " << id;
  }
  for (int id : {kEditFile1, kEditFile2}) {
    const HWND edit = GetDlgItem(window, id);
    RECT client{};
    GetClientRect(edit, &client);
    EXPECT_LE(text_size(edit, L"Z:\\").cy, client.bottom) << "edit box " << id;
  }

  const HWND tab = GetDlgItem(window, kTabControl);
  RECT tab_client{};
  GetClientRect(tab, &tab_client);
  EXPECT_EQ(TabCtrl_GetRowCount(tab), 1);
  int titles_bottom = 0;
  for (int page = 0; page < TabCtrl_GetItemCount(tab); ++page) {
    wchar_t title[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = title;
    item.cchTextMax = 64;
    TabCtrl_GetItem(tab, page, &item);
    RECT rect{};
    TabCtrl_GetItemRect(tab, page, &rect);
    const SIZE text = text_size(tab, title);
    EXPECT_LE(text.cx, rect.right - rect.left) << "page title " << page;
    EXPECT_LE(text.cy, rect.bottom - rect.top) << "page title " << page;
    EXPECT_LE(rect.right, tab_client.right) << "page title " << page << " off the tab control";
    titles_bottom = std::max<int>(titles_bottom, rect.bottom);
  }
  const RECT tab_rect = test::rect_in_parent(tab);

  std::set<CellName> cut;
  for (const TablePlace& figures : kTablePlaces) {
    SCOPED_TRACE(test::table_name(figures.table));
    const HWND view = GetDlgItem(window, table_control_id(figures.table));
    EXPECT_GE(test::rect_in_parent(view).top - tab_rect.top, titles_bottom)
        << "the table covers the page titles";
    const HWND header = ListView_GetHeader(view);
    const int padding = scaled(kCellPadding, dpi);
    const int header_padding = scaled(kHeaderPadding, dpi);
    const std::vector<test::ColumnView> columns = test::list_view_columns(view);
    for (std::size_t column = 0; column < columns.size(); ++column) {
      RECT rect{};
      Header_GetItemRect(header, static_cast<int>(column), &rect);
      const SIZE title = text_size(header, utf8_to_wide(columns[column].title));
      EXPECT_LE(title.cx + header_padding, rect.right - rect.left) << columns[column].title;
      EXPECT_LE(title.cy, rect.bottom - rect.top) << columns[column].title;
    }
    const int rows = test::list_view_row_count(view);
    for (int row = 0; row < rows; ++row) {
      RECT row_rect{};
      row_rect.left = LVIR_BOUNDS;
      SendMessageW(view, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&row_rect));
      for (int column = 0; column < static_cast<int>(columns.size()); ++column) {
        const std::string text = test::list_view_text(view, row, column);
        if (text.empty()) continue;
        const SIZE size = text_size(view, utf8_to_wide(text));
        EXPECT_LE(size.cy, row_rect.bottom - row_rect.top) << "row " << row;
        if (size.cx + padding > ListView_GetColumnWidth(view, column)) {
          cut.insert({figures.table, test::list_view_text(view, row, 0), column});
        }
      }
    }
  }
  if (dpi == 96) {
    EXPECT_EQ(cut, kCellsCutAt96) << "the cells cut at 96 DPI";
  } else {
    EXPECT_TRUE(std::includes(kCellsCutAt96.begin(), kCellsCutAt96.end(), cut.begin(), cut.end()))
        << "cells cut at " << dpi << " DPI but not at 96";
  }
}

// --- The DPI setting and this program as a child --------------------------------

// Sets LogPixels for the programs started while it lives, then puts back
// what was there before, so that every other test sees the DPI it expects.
class LogPixelsSetting {
 public:
  explicit LogPixelsSetting(int dpi) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD) {
      previous_ = value;
    }
    const auto wanted = static_cast<DWORD>(dpi);
    set_ = RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wanted),
                          sizeof wanted) == ERROR_SUCCESS;
  }

  ~LogPixelsSetting() {
    if (key_ == nullptr) return;
    if (previous_) {
      RegSetValueExW(key_, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*previous_),
                     sizeof *previous_);
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }

  LogPixelsSetting(const LogPixelsSetting&) = delete;
  LogPixelsSetting& operator=(const LogPixelsSetting&) = delete;

  bool set() const { return set_; }

 private:
  static constexpr const wchar_t* kValue = L"LogPixels";
  HKEY key_ = nullptr;
  std::optional<DWORD> previous_;
  bool set_ = false;
};

struct ChildRun {
  std::optional<DWORD> exit_code;
  std::string output;
};

// Runs this program again with `arguments`, told the DPI it starts at, and
// collects what it prints.
ChildRun run_this_program_at(int dpi, const std::wstring& arguments) {
  test::TempDir dir;
  const std::filesystem::path output_path = dir.path() / L"output.txt";
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE output = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return {};

  ChildRun run;
  {
    SetEnvironmentVariableW(kChildDpiVariable, std::to_wstring(dpi).c_str());
    test::ChildProcess child(test::this_program_path(), arguments, output);
    SetEnvironmentVariableW(kChildDpiVariable, nullptr);
    CloseHandle(output);
    if (!child.started()) return {};
    run.exit_code = child.wait_for_exit(std::chrono::seconds(120));
  }  // killed here if it still runs
  std::ifstream in(output_path, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

std::optional<int> child_dpi() {
  wchar_t value[16] = {};
  if (GetEnvironmentVariableW(kChildDpiVariable, value, 16) == 0) return std::nullopt;
  return _wtoi(value);
}

// The program declares this in its manifest; the test program, which has
// none, declares it when it starts a window in the child role. (Wine makes
// every program per-monitor aware and knows no v2.)
void declare_per_monitor_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  const auto set_context = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (set_context != nullptr) set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
}

// --- The real program at each scale ---------------------------------------------

// A setting of the program's manifest, as Windows reads it when the program
// starts (Wine makes every program per-monitor aware whatever it declares).
std::wstring manifest_setting(const wchar_t* name_space, const wchar_t* name) {
  const std::wstring program = test::twinlens_program_path();
  ACTCTXW activation{};
  activation.cbSize = sizeof activation;
  activation.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  activation.lpSource = program.c_str();
  activation.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE context = CreateActCtxW(&activation);
  if (context == INVALID_HANDLE_VALUE) return L"(no manifest)";
  wchar_t value[64] = {};
  SIZE_T written = 0;
  const bool found = QueryActCtxSettingsW(0, context, name_space, name, value, std::size(value),
                                          &written) != FALSE;
  ReleaseActCtx(context);
  return found ? value : L"(not set)";
}

TEST(ProgramManifest, DeclaresPerMonitorV2AwarenessAndSystemAwarenessBeforeIt) {
  EXPECT_EQ(
      manifest_setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
      L"PerMonitorV2");
  // What Windows 7 to 8.1 and the first Windows 10 releases go by.
  EXPECT_EQ(manifest_setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"),
            L"true");
}

class RealProgramAtScale : public ::testing::TestWithParam<int> {};

TEST_P(RealProgramAtScale, LaysOutTheFiguresScaledAndCentredWithItsTitleBarOnTheScreen) {
  const int dpi = GetParam();
  const LogPixelsSetting setting(dpi);
  ASSERT_TRUE(setting.set());
  test::ChildProcess program(test::twinlens_program_path(), L"");
  ASSERT_TRUE(program.started());
  const HWND window = test::wait_for_top_level_window(program.id(), kMainWindowClass);
  ASSERT_NE(window, nullptr) << "the program showed no window";

  EXPECT_EQ(frame_of(window), expected_frame(dpi));
  RECT frame{};
  GetWindowRect(window, &frame);
  const RECT work = work_area();
  EXPECT_GE(frame.left, work.left);
  EXPECT_GE(frame.top, work.top) << "the title bar is above the screen";
  expect_scaled_layout(window, dpi);
  expect_sound_layout(window);
}

INSTANTIATE_TEST_SUITE_P(Dpis, RealProgramAtScale, ::testing::ValuesIn(kDpis),
                         [](const auto& param) { return std::to_string(param.param) + "Dpi"; });

// --- The window in a child started at each scale ----------------------------------

// The checks that need the window in their own process: the child runs them.
class InScaledWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    declare_per_monitor_dpi_awareness();
    ui_.emplace();
    // After the window, which installs the real message boxes: a load that
    // fails here is a broken fixture, and no box may wait for an answer.
    services().show_message_box = [](const std::string& text, const std::string&) {
      ADD_FAILURE() << "unexpected message: " << text;
    };
  }
  void TearDown() override { ui_.reset(); }

  int dpi() const { return *child_dpi(); }
  HWND window() const { return ui_->window(); }

  void load(const test::Bytes& bytes, int slot, const char* name) {
    load_file_into_slot(dir_.write(name, bytes), slot);
    test::pump_messages();
  }

  std::optional<test::RunningMainWindow> ui_;
  test::TempDir dir_;
};

class WindowGetsTheDisplaysDpi : public InScaledWindow {
  void TestBody() override {
    using GetDpiForWindow = UINT(WINAPI*)(HWND);
    const auto get_dpi_for_window = reinterpret_cast<GetDpiForWindow>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    ASSERT_NE(get_dpi_for_window, nullptr);
    EXPECT_EQ(static_cast<int>(get_dpi_for_window(window())), dpi());
    EXPECT_EQ(frame_of(window()), expected_frame(dpi()));
    expect_scaled_layout(window(), dpi());

    // The system's font is made for this DPI; every control uses it.
    const HGDIOBJ stock = GetStockObject(DEFAULT_GUI_FONT);
    for (HWND child = GetWindow(window(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      EXPECT_EQ(font_of(child), stock) << "control " << GetDlgCtrlID(child);
    }
  }
};

class TextsFit : public InScaledWindow {
  void TestBody() override {
    load(test::make_pe32(), 1, "one.exe");
    // A section name of the full eight characters, values with letters.
    test::PeSpec other;
    other.sections = {{".textbss", 0x7FFFFFFF, 0xFFFFFFFF}, {".rsrc"}};
    load(test::make_pe32(other), 2, "two.exe");
    expect_texts_fit(window(), dpi());
  }
};

class ComparedRowsShowTheirColours : public InScaledWindow {
  void TestBody() override {
    load(test::make_pe32(), 1, "old.exe");
    test::PeSpec newer;
    newer.time_date_stamp = 0x12345678;
    newer.import_size = 0x3C;
    test::Bytes bytes = test::make_pe32(newer);
    test::put16(bytes, 2, 0x0091);  // e_cblp
    // MajorLinkerVersion and MinorLinkerVersion, near the top of their table.
    test::put16(bytes, test::kNtHeadersAt + test::kOptionalHeaderOffset + 2, 0x0E0E);
    load(bytes, 2, "new.exe");
    ui_->click(kCompare);

    const std::pair<TableId, int> tables[] = {{TableId::Dos, 0},
                                              {TableId::FileHeader, 1},
                                              {TableId::OptionalHeader, 2},
                                              {TableId::Directory, 3}};
    for (const auto& [table, page] : tables) {
      ui_->select_page(page);
      const HWND view = ui_->table(table);
      int rows_seen = 0, red_rows = 0;
      for (int row = 0; row < test::list_view_row_count(view); ++row) {
        const std::optional<test::RowPixels> pixels = test::read_row_pixels_on_screen(view, row);
        if (!pixels) continue;
        ++rows_seen;
        SCOPED_TRACE(testing::Message() << test::table_name(table) << " row " << row);
        EXPECT_EQ(pixels->background(), RGB(255, 255, 255));
        if (test::shown_texts_differ(view, table, row)) {
          ++red_rows;
          EXPECT_TRUE(pixels->contains(RGB(255, 0, 0)));
        } else {
          EXPECT_FALSE(pixels->has_reddish());
          EXPECT_TRUE(pixels->contains(RGB(0, 0, 0)));
        }
      }
      EXPECT_GE(rows_seen, 3) << test::table_name(table) << ": too few rows on the screen";
      EXPECT_GE(red_rows, 1) << test::table_name(table);
    }
  }
};

// The child's tests exist only in the child, so that the test run itself
// neither runs nor skips them.
template <class Test>
void register_child_test(const char* name) {
  testing::RegisterTest("InScaledWindow", name, nullptr, nullptr, __FILE__, __LINE__,
                        []() -> InScaledWindow* { return new Test; });
}

[[maybe_unused]] const bool kChildTestsRegistered = [] {
  if (!child_dpi()) return false;
  register_child_test<WindowGetsTheDisplaysDpi>("WindowGetsTheDisplaysDpi");
  register_child_test<TextsFit>("TextsFit");
  register_child_test<ComparedRowsShowTheirColours>("ComparedRowsShowTheirColours");
  return true;
}();

class WindowAtScale : public ::testing::TestWithParam<int> {};

TEST_P(WindowAtScale, ShowsItsTextsWholeAndComparedRowsInTheirColours) {
  const int dpi = GetParam();
  const LogPixelsSetting setting(dpi);
  ASSERT_TRUE(setting.set());
  const ChildRun run = run_this_program_at(dpi, L"--gtest_filter=InScaledWindow.*");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(0)) << run.output;
  for (const char* name :
       {"WindowGetsTheDisplaysDpi", "TextsFit", "ComparedRowsShowTheirColours"}) {
    EXPECT_NE(run.output.find(std::string("[       OK ] InScaledWindow.") + name),
              std::string::npos)
        << name << " did not pass in the child:\n"
        << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Dpis, WindowAtScale, ::testing::ValuesIn(kDpis),
                         [](const auto& param) { return std::to_string(param.param) + "Dpi"; });

// --- A move to a monitor of another scale ------------------------------------------

// Where Windows would put a window moved onto a monitor of `dpi`.
RECT suggested_frame(int dpi) {
  const Bounds frame = expected_frame(dpi);
  return {frame.left + 10, frame.top + 10, frame.left + 10 + frame.width,
          frame.top + 10 + frame.height};
}

bool is_font(HGDIOBJ object) {
  return GetObjectType(object) == OBJ_FONT;
}

class DpiChange : public ::testing::Test {
 protected:
  // What Windows sends a per-monitor aware window that reaches a monitor of
  // another scale.
  void move_to_monitor_of(int dpi) {
    RECT suggested = suggested_frame(dpi);
    SendMessageW(ui_->window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    test::pump_messages();
  }

  HFONT window_font() const { return font_of(ui_->control(kEditFile1)); }

  // One font for every control, the table headers included.
  void expect_one_font(HFONT font) const {
    for (HWND child = GetWindow(ui_->window(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      EXPECT_EQ(font_of(child), font) << "control " << GetDlgCtrlID(child);
      if (test::class_name(child) == WC_LISTVIEWW) {
        EXPECT_EQ(font_of(ListView_GetHeader(child)), font) << "header of " << GetDlgCtrlID(child);
      }
    }
  }

  std::optional<test::RunningMainWindow> ui_{std::in_place};
  const HFONT stock_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
};

TEST_F(DpiChange, LaysOutControlsColumnsFontAndFrameForTheNewScale) {
  ASSERT_EQ(window_font(), stock_);
  load_file_into_slot(test::TempDir().write(L"one.exe", test::make_pe32()), 1);

  for (int dpi : {144, 120, 192, 288}) {
    SCOPED_TRACE(testing::Message() << "moved to " << dpi << " DPI");
    move_to_monitor_of(dpi);
    EXPECT_EQ(frame_of(ui_->window()), test::bounds_of(suggested_frame(dpi)));
    expect_scaled_layout(ui_->window(), dpi);

    // The system's font face, at the height for the new scale.
    const HFONT font = window_font();
    EXPECT_NE(font, stock_);
    expect_one_font(font);
    const LOGFONTW made = logfont_of(font), system = logfont_of(stock_);
    EXPECT_EQ(std::wstring(made.lfFaceName), std::wstring(system.lfFaceName));
    EXPECT_EQ(made.lfHeight, MulDiv(system.lfHeight, dpi, 96));
    expect_texts_fit(ui_->window(), dpi);
  }

  // Back on a 96-DPI monitor, every figure is what it was at the start.
  move_to_monitor_of(96);
  expect_scaled_layout(ui_->window(), 96);
  expect_one_font(stock_);
}

TEST_F(DpiChange, EachFontGoesWithItsScaleOrWithTheWindow) {
  move_to_monitor_of(144);
  const HFONT at_144 = window_font();
  ASSERT_TRUE(is_font(at_144));
  move_to_monitor_of(192);
  EXPECT_FALSE(is_font(at_144)) << "the 144-DPI font outlived its scale";
  const HFONT at_192 = window_font();
  ASSERT_TRUE(is_font(at_192));

  move_to_monitor_of(96);
  EXPECT_FALSE(is_font(at_192)) << "the 192-DPI font outlived its scale";
  EXPECT_TRUE(is_font(stock_));

  move_to_monitor_of(168);
  const HFONT at_168 = window_font();
  ASSERT_TRUE(is_font(at_168));
  ui_.reset();
  EXPECT_FALSE(is_font(at_168)) << "the font outlived the window";
  EXPECT_TRUE(is_font(stock_));
}

TEST_F(DpiChange, ComparedRowsKeepTheirColoursAtTheNewScale) {
  test::TempDir dir;
  load_file_into_slot(dir.write(L"one.exe", test::make_pe32()), 1);
  ui_->click(kCompare);
  move_to_monitor_of(144);
  const HWND dos = ui_->table(TableId::Dos);
  for (int row : {0, 1, 5}) {
    const std::optional<test::RowPixels> pixels = test::read_row_pixels_on_screen(dos, row);
    ASSERT_TRUE(pixels.has_value()) << row;
    EXPECT_EQ(pixels->background(), RGB(255, 255, 255)) << row;
    EXPECT_TRUE(pixels->contains(RGB(255, 0, 0))) << row;
  }
}

int header_height(HWND window) {
  const HWND header = ListView_GetHeader(GetDlgItem(window, table_control_id(TableId::Dos)));
  RECT rect{};
  GetWindowRect(header, &rect);
  return rect.bottom - rect.top;
}

// The real program, sent the message by another process: the frame's
// rectangle travels in the program's own memory. Wine answers WM_GETFONT
// from another process with nothing; the height of a table's header shows
// the font instead.
TEST(RealProgramDpiChange, LaysItselfOutAgainAndBack) {
  test::ChildProcess program(test::twinlens_program_path(), L"");
  ASSERT_TRUE(program.started());
  const HWND window = test::wait_for_top_level_window(program.id(), kMainWindowClass);
  ASSERT_NE(window, nullptr) << "the program showed no window";
  const int header_at_start = header_height(window);

  const HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, program.id());
  ASSERT_NE(process, nullptr);
  void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(remote, nullptr);
  const auto send_dpi_changed = [&](int dpi) {
    const RECT suggested = suggested_frame(dpi);
    WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                        reinterpret_cast<LPARAM>(remote), SMTO_NORMAL, 10000, &ignored);
  };

  send_dpi_changed(144);
  EXPECT_EQ(frame_of(window), test::bounds_of(suggested_frame(144)));
  expect_scaled_layout(window, 144);
  expect_sound_layout(window);
  EXPECT_GE(header_height(window), header_at_start * 5 / 4) << "the font did not grow";

  send_dpi_changed(96);
  EXPECT_EQ(frame_of(window), test::bounds_of(suggested_frame(96)));
  expect_scaled_layout(window, 96);
  EXPECT_EQ(header_height(window), header_at_start);

  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
}

}  // namespace
}  // namespace twinlens
