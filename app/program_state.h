// Everything the window program holds for the whole run, in one place:
//
//   - the two file slots and the row colour registry, created by
//     init_globals before the main window and released by free_globals
//     after it is gone;
//   - the services the program reaches the outside world through: the six
//     tables, the message box, the opening of files and the take-over of the
//     main window's procedure. The window fills them in at start-up; a test
//     substitutes one by assigning to services() (and puts the old ones back);
//   - the shell's exit routines.
//
// The layers below (pe/, tables/, compare/) keep no state of their own: they
// are handed what they work on, from here.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "app/user_message.h"
#include "compare/custom_draw.h"
#include "compare/row_colour_registry.h"
#include "pe/file_reader.h"
#include "pe/file_slot.h"
#include "tables/grid/table_operations.h"

namespace twinlens {

struct Services {
  // The window's list views; in-memory tables in tests. None until installed.
  TableOperations* tables = nullptr;
  // The "错误" boxes; without a window, the text goes to stderr.
  MessageBoxService show_message_box;
  // How a load opens its file; open_file_for_reading unless replaced.
  FileOpener open_file;
  // How the first colour of a table takes over the main window's procedure;
  // without one, nothing is taken over.
  WindowProcedureReplacer replace_window_procedure;
};

using ExitRoutine = void (*)();

struct ProgramState {
  // From init_globals to free_globals.
  std::unique_ptr<FileSlot> slot1;
  std::unique_ptr<RowColourRegistry> registry;
  std::unique_ptr<FileSlot> slot2;

  Services services;
  // Run once, in the order registered, after program_main has returned.
  std::vector<ExitRoutine> exit_routines;
};

ProgramState& program_state();
Services& services();

// Creates slot 1, the registry and slot 2, all empty.
void init_globals();
// Releases slot 1, the registry and slot 2.
void free_globals();

// Between init_globals and free_globals only; a slot is 1 or 2.
FileSlot& file_slot(int slot);
RowColourRegistry& row_colour_registry();
// The installed tables; only while the window (or a test) has installed them.
TableOperations& tables();
// The registry, the tables and the procedure take-over, for set_row_colour
// and compare_tables.
RowColouring row_colouring();
// Where the row-colouring procedure looks them up, as long as they exist.
RowColourSource row_colour_source();

// The services, for the code that calls out through them.
void show_message_box(const std::string& text, const std::string& title);
std::unique_ptr<FileReader> open_input_file(const std::filesystem::path& path);

}  // namespace twinlens
