#include "app/load_file.h"

#include <utility>

#include "app/program_state.h"
#include "app/user_message.h"
#include "pe/header_reading.h"
#include "tables/grid/header_fill.h"
#include "tables/grid/section_fill.h"

namespace twinlens {

// The window's policy over the reading: the slot takes each record the
// reading got to, the tables show the file once its signatures are right,
// and anything short of a complete reading is refused with one message.
void load_file_into_slot(const std::filesystem::path& path, int slot) {
  FileSlot& file = file_slot(slot);

  // The message comes before the file is closed: the reader outlives it.
  const std::unique_ptr<FileReader> reader = open_input_file(path);
  if (!reader) {
    show_message_box(kCannotOpenMessage, kErrorTitle);
    return;
  }
  HeaderReading reading = read_headers(*reader);

  if (reading.got_past(ReadStop::ShorterThanDosHeader)) file.dos_header = reading.dos_header;
  if (reading.got_past(ReadStop::NtHeadersCutShort)) file.nt_headers = reading.nt_headers;
  // From here on the header tables show this file, whatever happens next.
  if (reading.got_past(ReadStop::NoPeSignature)) fill_header_tables(tables(), slot, file);
  // Past the import test the old section list goes, even when the section
  // headers then turn out to be cut short: n zero records take its place.
  if (reading.stop == ReadStop::SectionHeadersCutShort) {
    file.sections.assign(reading.section_count, ImageSectionHeader{});
  }
  if (reading.stop != ReadStop::Complete) {
    show_message_box(kNotPe32Message, kErrorTitle);
    return;
  }
  file.sections = std::move(reading.sections);
  fill_section_table(tables(), slot, file);
}

}  // namespace twinlens
