/*
 * Drives a separately started twinlens.exe through its own windows. Each load writes a numbered
 * file, opens it through the slot's open dialog and answers the message boxes. It then reads both
 * path boxes and every list view back through RemoteListViewReader and checks them against the
 * Load's expectations. shown_ carries what the window showed after the previous load, so each
 * check compares a before with an after. Every failed check goes through fail, which tags it with
 * the round and load, and that stops run_until because running() needs problems_ empty.
 */
#include "support/soak.h"

#include <commctrl.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "app/list_view_tables_win32.h"
#include "app/main_window_win32.h"
#include "app/user_message.h"
#include "pe/wide_text.h"
#include "support/dialog_driver.h"
#include "support/main_window_driver.h"
#include "support/pe_builder.h"
#include "support/window_test_support.h"
#include "tables/grid/table_operations.h"
#include "tables/grid/table_layout.h"

namespace twinlens::test {
namespace {

// The failure table's effects: what a load leaves the slot's tables showing.
enum class Shows {
  Nothing,            // every table unchanged
  HeaderTables,       // the slot's header columns show the file; section tables unchanged
  HeaderAndSections,  // the whole file, section table included
};

// Row index into the file header table's cells as snapshot reads them; the slot's value column
// comes from header_value_column.
constexpr int kTimeDateStampRow = 2;  // in the file header table

// Eight upper-case hex digits, zero-padded, so a stamp of 0x40000005 gives "40000005", the text
// the stamp cell is compared with.
std::string hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Counts the decimal digits of a non-negative value: 0 and 9 give 1, 10 gives 2, 123 gives 3; a
// negative value gives 1.
std::uint64_t decimal_digits(int value) {
  std::uint64_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// The edit box text is UTF-8 from remote_window_text, so it is widened before same_path compares
// it with the written file's path.
bool same_file_path(const std::string& shown, const std::filesystem::path& file) {
  return same_path(utf8_to_wide(shown), file);
}

}  // namespace

// One load: the file's bytes and what the load must lead to.
struct Soak::Load {
  // Key into loads_by_kind_ and the start of every failure message about this load.
  std::string kind;
  Bytes bytes;
  bool locked = false;            // held open without sharing: it cannot be opened
  const char* message = nullptr;  // the one message box's text; none for a real file
  Shows shows = Shows::Nothing;
  std::uint32_t stamp = 0;  // the file's TimeDateStamp, unique to the load
  // The expected first column of the slot's section table, in order; filled only for real files.
  std::vector<std::string> section_names;

  // Loads run real, malformed, failing, real, ... alternating between the
  // slots, so each slot meets every kind; the malformed files go through
  // every refusing row of the failure table in turn.
  static Load numbered(int index) {
    Load load;
    // Stamps start at 0x40000000 plus the load index, so load 5 carries 0x40000005 and a table
    // left over from an earlier load cannot pass the stamp check.
    load.stamp = 0x40000000u + static_cast<std::uint32_t>(index);
    PeSpec pe;
    pe.time_date_stamp = load.stamp;
    // index % 3 picks the kind: 0 a real file, 2 a locked file, 1 a malformed one. Loads alternate
    // slots, so slot 1 gets indices 0, 2, 4 (real, locked, malformed) and slot 2 gets 1, 3, 5
    // (malformed, real, locked); both meet all three within six loads.
    switch (index % 3) {
      case 0: {
        load.kind = "real file";
        // One to three sections, cycling with index / 3: index 0 keeps .text only, 3 keeps .text
        // and .rdata, 6 keeps all three, and 9 keeps one again.
        const std::size_t count = 1 + static_cast<std::size_t>(index / 3) % 3;
        pe.sections = {{".text"}, {".rdata"}, {".reloc"}};
        pe.sections.resize(count);
        for (const SectionSpec& section : pe.sections) load.section_names.push_back(section.name);
        load.bytes = make_pe32(pe);
        load.shows = Shows::HeaderAndSections;
        return load;
      }
      case 2:
        load.kind = "cannot open";
        // The bytes are a valid PE32; only the lock taken in load makes this load fail.
        load.bytes = make_pe32(pe);
        load.locked = true;
        load.message = kCannotOpenMessage;
        return load;
      default:
        break;
    }
    // Every malformed variant expects the same message; the variants differ only in what the
    // tables must show.
    load.message = kNotPe32Message;
    load.bytes = make_pe32(pe);
    // index / 3 % 6 walks the six cases 0 to 5 over malformed indices 1, 4, 7, 10, 13, 16, then
    // repeats from index 19.
    switch (index / 3 % 6) {
      case 0:
        load.kind = "fewer than 64 bytes";
        load.bytes.resize(63);
        break;
      case 1:
        load.kind = "no MZ";
        put16(load.bytes, 0, 0x4D5A);
        break;
      case 2:
        load.kind = "NT headers cut short";
        // Ends one byte before the section table's offset, inside the NT headers.
        load.bytes.resize(kNtHeadersAt + kSectionTableOffset - 1);
        break;
      case 3:
        load.kind = "PE signature with a non-zero half";
        put32(load.bytes, kNtHeadersAt + kSignatureOffset, 0x00014550);
        break;
      case 4:
        load.kind = "no import table";
        // Rebuilt from the spec without an import directory, replacing the bytes built above; the
        // header tables must still show this file.
        pe.import_size = 0;
        load.bytes = make_pe32(pe);
        load.shows = Shows::HeaderTables;
        break;
      default:
        load.kind = "section headers cut short";
        // Removes one byte from the end; this case expects the header tables filled and the
        // section table unchanged.
        load.bytes.pop_back();
        load.shows = Shows::HeaderTables;
        break;
    }
    return load;
  }
};

// For each row of the DOS, file and optional header tables and of the directory table, adds 1 plus
// the index's digits for "|row", 4 for the colour and 9 for the background, then multiplies by the
// comparisons. Row 0 adds 15 bytes and row 10 adds 16.
std::uint64_t expected_registry_text_bytes(int comparisons) {
  std::uint64_t per_comparison = 0;
  const auto add_rows = [&per_comparison](std::size_t rows) {
    for (int row = 0; row < static_cast<int>(rows); ++row) {
      per_comparison += 1 + decimal_digits(row);  // "|row"
      per_comparison += 4;                        // "|255" or "|0"
      per_comparison += 9;                        // "|16777215"
    }
  };
  // Only these header tables and the directory rows are counted; section tables add nothing here.
  for (TableId table : {TableId::Dos, TableId::FileHeader, TableId::OptionalHeader}) {
    add_rows(field_names(table).size());
  }
  add_rows(directory_row_names().size());
  return per_comparison * static_cast<std::uint64_t>(comparisons);
}

Soak::Soak() : program_(twinlens_program_path(), L"") {
  // Elapsed times in sample count from here, so the program's start is included.
  started_ms_ = now_ms();
  if (!program_.started()) {
    fail("twinlens.exe did not start: " + wide_to_utf8(twinlens_program_path()));
    // window_ stays null, so running() is false and run_until does nothing; reader_ is left empty.
    return;
  }
  window_ = wait_for_top_level_window(program_.id(), kMainWindowClass);
  if (window_ == nullptr) {
    fail("twinlens.exe showed no window");
    return;
  }
  // snapshot reads the list views through this reader, so it must exist before the first snapshot.
  reader_.emplace(program_.handle());
  // The first load's "before" is what the freshly opened window shows.
  shown_ = snapshot();
}

Soak::~Soak() {
  // Skipped after close, which nulls window_.
  if (window_ != nullptr && IsWindow(window_)) close();
}

void Soak::fail(const std::string& what) {
  std::ostringstream where;
  where << "round " << rounds_ + 1 << ", load " << loads_ << ": " << what;
  problems_.push_back(where.str());
}

Soak::Snapshot Soak::snapshot() const {
  Snapshot now;
  now.path1 = remote_window_text(GetDlgItem(window_, kEditFile1));
  now.path2 = remote_window_text(GetDlgItem(window_, kEditFile2));
  // Tables are stored in TableId order, so tables[id] in check finds the same table.
  for (int table = 0; table < kTableCount; ++table) {
    now.tables.push_back(
        reader_->cells(GetDlgItem(window_, table_control_id(static_cast<TableId>(table)))));
  }
  return now;
}

bool Soak::open_through_dialog(int slot, const std::filesystem::path& file) {
  // Posted rather than sent: the click runs the modal open dialog, and a sent click would block
  // this thread until that dialog closed.
  PostMessageW(GetDlgItem(window_, slot == 1 ? kOpenFile1 : kOpenFile2), BM_CLICK, 0, 0);
  const HWND dialog = wait_for_dialog(program_.id());
  if (dialog == nullptr) {
    fail("no open dialog");
    return false;
  }
  set_file_name_box_text(dialog, file.wstring());
  press_dialog_button(dialog, IDOK);
  if (!wait_until_gone(dialog)) {
    fail("the open dialog stayed open");
    return false;
  }
  return true;
}

// Answers every message box the load brings up, until the window's thread is
// back in its own message loop: it answers a sent message, no dialog shows
// and the window is enabled again (a box disables it while it shows).
std::vector<std::pair<std::string, std::string>> Soak::answer_message_boxes() {
  std::vector<std::pair<std::string, std::string>> boxes;
  const auto deadline = std::chrono::steady_clock::now() + kDialogTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    DWORD_PTR ignored = 0;
    // The call returns once the window's thread handles a sent message, in its own loop or a
    // box's; a hang is cut after 5 seconds and the loop goes on until the deadline.
    SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
    // A zero wait checks once for a dialog of the program, without waiting.
    if (const HWND box = wait_for_dialog(program_.id(), 0ms)) {
      boxes.emplace_back(window_text_utf8(box), message_box_text(box));
      press_dialog_button(box, IDOK);
      if (!wait_until_gone(box)) {
        fail("a message box stayed after OK");
        break;
      }
      // Another box may follow, so the loop starts over before looking at the window.
      continue;
    }
    if (IsWindowEnabled(window_)) return boxes;
    std::this_thread::sleep_for(10ms);  // a box on its way
  }
  fail("the window did not come back from the load");
  return boxes;
}

void Soak::load(int slot) {
  // The index is taken before the increment, so load indices start at 0 while fail reports loads_
  // from 1.
  const int index = loads_++;
  const Load load = Load::numbered(index);
  ++loads_by_kind_[load.kind];
  const std::filesystem::path file =
      dir_.write("load-" + std::to_string(index) + ".exe", load.bytes);
  HANDLE lock = INVALID_HANDLE_VALUE;
  if (load.locked) {
    // No sharing, so the program's own attempt to open the file fails while this handle is held.
    lock = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (lock == INVALID_HANDLE_VALUE) fail("the test could not lock its file");
  }

  // Copied because shown_ is replaced once the load is done.
  const Snapshot before = shown_;
  const bool opened = open_through_dialog(slot, file);
  // Boxes are answered only if the dialog went away; otherwise no load ran.
  const auto boxes = opened ? answer_message_boxes() : decltype(answer_message_boxes()){};
  // Released only after the boxes are answered, so the lock lasted the whole load. It is released
  // before the exclusive open below, which the lock would make fail.
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  // After a dialog failure shown_ is kept and the file stays in the temporary directory.
  if (!opened) return;
  shown_ = snapshot();
  check(load, slot, file, before, shown_, boxes);

  // The load closed its file: nobody else holds it, and it goes at once.
  const HANDLE alone =
      CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // An open with no sharing fails while any other handle to the file is open.
  if (alone == INVALID_HANDLE_VALUE) {
    fail(load.kind + ": the file is still open (error " + std::to_string(GetLastError()) + ")");
  } else {
    CloseHandle(alone);
  }
  // Deleted and then checked gone: a delete that stays pending behind an open handle can leave the
  // name in place.
  if (!DeleteFileW(file.c_str()) || GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
    fail(load.kind + ": the file could not be deleted");
  }
}

void Soak::check(const Load& load, int slot, const std::filesystem::path& file,
                 const Snapshot& before, const Snapshot& after,
                 const std::vector<std::pair<std::string, std::string>>& boxes) {
  const std::string what = load.kind + " in slot " + std::to_string(slot) + ": ";
  // A real file must bring no box. Any other load must bring exactly one, titled kErrorTitle with
  // the load's own message.
  if (load.message == nullptr) {
    if (!boxes.empty()) fail(what + "a message box \"" + boxes.front().second + "\"");
  } else if (boxes.size() != 1) {
    fail(what + std::to_string(boxes.size()) + " message boxes instead of one");
  } else if (boxes.front() != std::pair<std::string, std::string>(kErrorTitle, load.message)) {
    fail(what + "the message box said \"" + boxes.front().first + "\": \"" + boxes.front().second +
         "\"");
  }

  // Even a refused load must leave the file's path in its slot's edit box, and the other slot's
  // path must not change.
  const std::string& path = slot == 1 ? after.path1 : after.path2;
  const std::string& other_path = slot == 1 ? after.path2 : after.path1;
  if (!same_file_path(path, file)) {
    fail(what + "the edit box shows \"" + path + "\"");
  }
  if (other_path != (slot == 1 ? before.path2 : before.path1)) {
    fail(what + "the other slot's path changed");
  }

  // Nothing: every table, the slot's own included, must equal the snapshot from before.
  if (load.shows == Shows::Nothing) {
    if (after.tables != before.tables) fail(what + "a table changed");
    return;
  }
  const auto table = [](const Snapshot& s, TableId id) -> const auto& {
    return s.tables[static_cast<std::size_t>(id)];
  };
  // Any result other than Nothing must show this load's stamp at row kTimeDateStampRow of the file
  // header table, in the slot's value column.
  const std::string& stamp = table(
      after,
      TableId::FileHeader)[kTimeDateStampRow][static_cast<std::size_t>(header_value_column(slot))];
  if (stamp != hex8(load.stamp)) {
    fail(what + "TimeDateStamp shows " + stamp + ", not " + hex8(load.stamp));
  }
  // The other slot's columns and the names stay as they were.
  const int other = 3 - slot;
  // other is 3 - slot, so slot 1 checks slot 2's columns and slot 2 checks slot 1's; column 0 of
  // each table is checked as well.
  const std::vector<std::pair<TableId, std::vector<int>>> kept = {
      {TableId::Dos, {0, header_value_column(other)}},
      {TableId::FileHeader, {0, header_value_column(other)}},
      {TableId::OptionalHeader, {0, header_value_column(other)}},
      {TableId::Directory, {0, directory_address_column(other), directory_size_column(other)}},
  };
  for (const auto& [id, columns] : kept) {
    const auto& now = table(after, id);
    const auto& then = table(before, id);
    // A changed row count skips that table's cell comparison, which would index past the shorter
    // table.
    if (now.size() != then.size()) {
      fail(what + "a header table's row count changed");
      continue;
    }
    for (std::size_t row = 0; row < now.size(); ++row) {
      for (int column : columns) {
        const auto c = static_cast<std::size_t>(column);
        if (now[row][c] != then[row][c]) fail(what + "another slot's cell or a name changed");
      }
    }
  }
  const TableId own_sections = section_table(slot), other_sections = section_table(other);
  if (table(after, other_sections) != table(before, other_sections)) {
    fail(what + "the other slot's section table changed");
  }
  // HeaderTables: the slot's own section table must also stay as it was.
  if (load.shows == Shows::HeaderTables) {
    if (table(after, own_sections) != table(before, own_sections)) {
      fail(what + "the section table changed");
    }
    return;
  }
  std::vector<std::string> names;
  // A real file's section table must list load.section_names, in order, by first column; an empty
  // row counts as "".
  for (const auto& row : table(after, own_sections)) names.push_back(row.empty() ? "" : row[0]);
  if (names != load.section_names) fail(what + "the section table does not show its sections");
}

void Soak::compare() {
  DWORD_PTR ignored = 0;
  // Sent with a 30-second limit because the comparison runs inside the click; a zero return means
  // the call timed out or failed.
  if (!SendMessageTimeoutW(GetDlgItem(window_, kCompare), BM_CLICK, 0, 0, SMTO_NORMAL, 30000,
                           &ignored)) {
    fail("比较 did not return");
  }
}

void Soak::run_until(int rounds) {
  // Stops after any failed check, since running() needs problems_ empty, or once close has nulled
  // window_. A round in which a load fails still counts, and no further round starts.
  while (rounds_ < rounds && running()) {
    load(1);
    if (running()) load(2);
    if (running()) compare();
    // A zero wait only polls whether the program has already exited.
    if (program_.wait_for_exit(0ms).has_value()) fail("twinlens.exe ended");
    ++rounds_;
  }
}

std::uint64_t memory_in_use(const ProcessCounters& counters) {
  // Zero private bytes are taken as not counted, and the working set is used instead.
  return counters.private_bytes != 0 ? counters.private_bytes : counters.working_set;
}

std::vector<std::string> growth_beyond_allowance(const SoakSample& from, const SoakSample& to,
                                                 std::uint64_t memory_slack) {
  std::vector<std::string> found;
  // A counter is compared only where both samples have it, and a fall is not reported.
  const auto count = [&found](const char* what, const std::optional<std::uint32_t>& before,
                              const std::optional<std::uint32_t>& after) {
    if (before && after && *after > *before) {
      found.push_back(std::string(what) + " grew from " + std::to_string(*before) + " to " +
                      std::to_string(*after));
    }
  };
  count("handles", from.counters.handles, to.counters.handles);
  // Wine's open dialog leaves a registry key open each time; the program's
  // own handles are the others.
  const auto own = [](const ProcessCounters& c) -> std::optional<std::uint32_t> {
    if (!c.listed_handles) return std::nullopt;
    return *c.listed_handles - c.open_dialog_keys;
  };
  count("listed handles (the open dialog's keys aside)", own(from.counters), own(to.counters));
  count("GDI objects", from.counters.gdi_objects, to.counters.gdi_objects);
  count("USER objects", from.counters.user_objects, to.counters.user_objects);
  count("windows", from.counters.windows, to.counters.windows);
  // A std::string holds up to twice its length once it has grown by doubling.
  const std::uint64_t allowed =
      2 * to.registry_text_bytes - from.registry_text_bytes + memory_slack;
  const std::uint64_t before = memory_in_use(from.counters), after = memory_in_use(to.counters);
  // A shrink counts as no growth, so the unsigned subtraction cannot wrap.
  const std::uint64_t grown = after > before ? after - before : 0;
  if (grown > allowed) {
    found.push_back("memory in use grew by " + std::to_string(grown) + " bytes, more than the " +
                    std::to_string(allowed) + " the colour registry's texts and slack allow");
  }
  return found;
}

SoakSample Soak::sample() const {
  SoakSample s;
  s.rounds = rounds_;
  s.elapsed_ms = now_ms() - started_ms_;
  s.counters = read_process_counters(program_.handle());
  // There is one comparison per round, so rounds_ gives the number of comparisons made.
  s.registry_text_bytes = expected_registry_text_bytes(rounds_);
  return s;
}

std::optional<DWORD> Soak::close() {
  if (window_ == nullptr) return std::nullopt;
  PostMessageW(window_, WM_CLOSE, 0, 0);
  // Nulled before waiting, so running() turns false and the destructor does not post a second
  // WM_CLOSE.
  window_ = nullptr;
  // Gives what wait_for_exit reports after waiting up to 20 seconds.
  return program_.wait_for_exit(20s);
}

}  // namespace twinlens::test
