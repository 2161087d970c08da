/*
 * Keeps the program's single ProgramState in a function-local static and reaches its parts through
 * accessors that abort when a part is absent, so misuse stops the process at once. init_globals
 * and free_globals bracket the lifetime of the slots and the registry. The services are read again
 * on every call, so a replaced service takes effect on the next call.
 */
#include "app/program_state.h"

#include <cstdio>
#include <cstdlib>

namespace twinlens {

ProgramState& program_state() {
  static ProgramState state;
  return state;
}

Services& services() {
  return program_state().services;
}

void init_globals() {
  ProgramState& state = program_state();
  state.slot1 = std::make_unique<FileSlot>();
  state.registry = std::make_unique<RowColourRegistry>();
  state.slot2 = std::make_unique<FileSlot>();
}

void free_globals() {
  ProgramState& state = program_state();
  state.slot1.reset();
  state.registry.reset();
  state.slot2.reset();
}

// Using the state outside its lifetime, or a slot other than 1 or 2, is a
// programming error, never user input.
FileSlot& file_slot(int slot) {
  ProgramState& state = program_state();
  // Any number other than 1 or 2 gives nullptr here, as does either slot before init_globals or
  // after free_globals; all of these abort.
  FileSlot* file = slot == 1 ? state.slot1.get() : slot == 2 ? state.slot2.get() : nullptr;
  if (file == nullptr) std::abort();
  return *file;
}

RowColourRegistry& row_colour_registry() {
  RowColourRegistry* registry = program_state().registry.get();
  if (registry == nullptr) std::abort();
  return *registry;
}

TableOperations& tables() {
  TableOperations* installed = services().tables;
  if (installed == nullptr) std::abort();
  return *installed;
}

RowColouring row_colouring() {
  return {row_colour_registry(), tables(), services().replace_window_procedure};
}

RowColourSource row_colour_source() {
  RowColourSource source;
  // The lambdas look the registry and the tables up each time they run instead of capturing
  // pointers now, so the source follows whatever is installed at that moment and yields null when
  // it is gone.
  source.registry = []() -> const RowColourRegistry* { return program_state().registry.get(); };
  source.tables = []() { return services().tables; };
  return source;
}

void show_message_box(const std::string& text, const std::string& title) {
  if (services().show_message_box) {
    services().show_message_box(text, title);
  } else {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }
}

std::unique_ptr<FileReader> open_input_file(const std::filesystem::path& path) {
  if (services().open_file) return services().open_file(path);
  return open_file_for_reading(path);
}

}  // namespace twinlens
