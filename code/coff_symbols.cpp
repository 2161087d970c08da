/*
 * Reads the COFF symbol table that the file header points at and keeps the symbols that are
 * functions defined in a code section, each with its RVA and name. The count read is capped by
 * kMaxCoffSymbols and by the whole records the file holds, and each cut is noted. The string table
 * is read only when every claimed symbol was read, because only then is its offset known. Each
 * record is then filtered by type, storage class and section, and its name is taken inline or from
 * the string table.
 */
#include "code/coff_symbols.h"

#include <algorithm>
#include <cstring>

#include "code/code_bytes.h"
#include "pe/image/little_endian.h"

namespace twinlens {
namespace {

// Storage class values as found in byte 16 of a symbol record; symbols of any other class are
// skipped.
constexpr std::uint8_t kStorageExternal = 2;
constexpr std::uint8_t kStorageStatic = 3;
// The complex type "function" (IMAGE_SYM_DTYPE_FUNCTION) in bits 4-5 of Type.
constexpr std::uint16_t kTypeFunction = 0x20;

}  // namespace

CoffSymbolsReading read_coff_function_symbols(const Image& image) {
  CoffSymbolsReading reading;
  const ImageFileHeader& header = image.headers().nt_headers.FileHeader;
  const auto table = static_cast<std::uint32_t>(header.PointerToSymbolTable);
  const auto claimed = static_cast<std::uint32_t>(header.NumberOfSymbols);
  // Either field zero means no table: present stays false and no functions are returned.
  if (table == 0 || claimed == 0) return reading;
  reading.present = true;
  std::vector<std::string>& notes = reading.notes;

  if (table >= image.file_size()) {
    notes.push_back("symbol table at " + hex_text(table) + " lies past the file's end");
    return reading;
  }
  std::size_t count = std::min<std::size_t>(claimed, kMaxCoffSymbols);
  if (count < claimed) {
    notes.push_back("symbol table claims " + std::to_string(claimed) + " symbols; " +
                    std::to_string(count) + " read");
  }
  // Counts only whole 18-byte records between the table and the file's end. For example, a
  // 0x1000-byte file with the table at 0xF00 holds 256 / 18 = 14 symbols.
  const std::uint64_t held = (image.file_size() - table) / kCoffSymbolSize;
  if (held < count) {
    notes.push_back("symbol table claims " + std::to_string(count) + " symbols; the file holds " +
                    std::to_string(held));
    count = static_cast<std::size_t>(held);
  }
  std::vector<std::uint8_t> symbols;
  // A count of zero here means not even one whole record follows the table.
  if (count == 0 || !image.read(table, count * kCoffSymbolSize, symbols)) {
    notes.push_back("symbol table at " + hex_text(table) + " could not be read");
    return reading;
  }
  reading.symbols_read = count;

  // The string table: its 4-byte size (which counts itself), then the names.
  std::vector<std::uint8_t> strings;
  const std::uint64_t strings_at = std::uint64_t{table} + count * kCoffSymbolSize;
  std::vector<std::uint8_t> size_bytes;
  // When the count was cut, strings_at lands inside the symbols rather than after them, so the
  // string table is not read and every long-named symbol is noted and skipped.
  if (count == claimed && image.read(strings_at, 4, size_bytes)) {
    std::uint64_t size = le32(size_bytes, 0);
    const std::uint64_t available = image.file_size() - strings_at;
    if (size > available) {
      notes.push_back("string table claims " + std::to_string(size) + " bytes; the file holds " +
                      std::to_string(available));
      size = available;
    }
    size = std::min<std::uint64_t>(size, kMaxStructureRead);
    // The size counts its own 4 bytes, so a size of 4 or less means there are no names. A failed
    // read also leaves strings empty.
    if (size > 4 && !image.read(strings_at, static_cast<std::size_t>(size), strings)) {
      strings.clear();
    }
  }

  const std::vector<ImageSectionHeader>& sections = image.sections();
  // The step skips auxiliary records, whose count is in byte 17: a symbol with one auxiliary
  // record advances i by 2.
  for (std::size_t i = 0; i < count; i += 1U + std::size_t{symbols[i * kCoffSymbolSize + 17]}) {
    const std::size_t at = i * kCoffSymbolSize;
    // Record layout: name in bytes 0-7, value 8-11, signed 1-based section number 12-13, type
    // 14-15, storage class 16, auxiliary count 17.
    const std::uint16_t type = le16(symbols, at + 14);
    const std::uint8_t storage = symbols[at + 16];
    const auto section_number = static_cast<std::int16_t>(le16(symbols, at + 12));
    if ((type & 0x30) != kTypeFunction) continue;
    if (storage != kStorageExternal && storage != kStorageStatic) continue;
    if (section_number <= 0) continue;  // undefined, absolute or debug symbols
    if (static_cast<std::size_t>(section_number) > sections.size()) {
      notes.push_back("symbol " + std::to_string(i) + " names section " +
                      std::to_string(section_number) + "; the file has " +
                      std::to_string(sections.size()));
      continue;
    }
    // Section numbers are 1-based, so symbol section 1 is sections[0].
    const ImageSectionHeader& section = sections[static_cast<std::size_t>(section_number) - 1];
    if (!is_code_section(section)) continue;
    CoffFunctionSymbol symbol;
    symbol.index = static_cast<std::uint32_t>(i);
    symbol.external = storage == kStorageExternal;
    // Value is the offset within the section. A section at 0x1000 with Value 0x40 gives RVA
    // 0x1040.
    symbol.rva = static_cast<std::uint32_t>(section.VirtualAddress) + le32(symbols, at + 8);
    // Nonzero first four bytes mean the name is stored inline; a name using all 8 bytes has no
    // terminator, which strnlen's limit covers. Zero means bytes 4-7 hold a string table offset.
    if (le32(symbols, at) != 0) {
      const char* short_name = reinterpret_cast<const char*>(&symbols[at]);
      symbol.name.assign(short_name, strnlen(short_name, 8));
    } else {
      const std::uint32_t offset = le32(symbols, at + 4);
      // Offsets below 4 would point into the table's size field.
      if (offset < 4 || offset >= strings.size()) {
        notes.push_back("symbol " + std::to_string(i) + ": its name at string table offset " +
                        hex_text(offset) + " lies outside the string table");
        continue;
      }
      const char* name = reinterpret_cast<const char*>(&strings[offset]);
      const std::size_t room = std::min(strings.size() - offset, kMaxCoffNameLength);
      const std::size_t length = strnlen(name, room);
      // A name that fills its room without a NUL is dropped rather than cut short.
      if (length == room) {
        notes.push_back("symbol " + std::to_string(i) + ": its name has no terminator within " +
                        std::to_string(room) + " bytes");
        continue;
      }
      symbol.name.assign(name, length);
    }
    reading.functions.push_back(std::move(symbol));
  }
  return reading;
}

}  // namespace twinlens
