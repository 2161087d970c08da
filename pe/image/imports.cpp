/*
 * Reads the import, delay-import and bound-import directories into one ImportsReading, and turns
 * the ordinary imports into the text that the import hash is computed from. ImportsReader walks
 * each zero-terminated descriptor table with walk_descriptors; for each descriptor read_module
 * reads the DLL's name, chooses between the lookup and address tables, reads the thunks and
 * decodes each as an ordinal or a hint/name. All thunks read by one reader count against a single
 * per-file budget, so read_imports runs first and delay imports get what remains. Bound imports
 * are read separately, from one block of bytes at the directory. import_hash_input then builds a
 * comma-separated list of "library.function" entries in lower case.
 */
#include "pe/image/imports.h"

#include <algorithm>
#include <cstring>

#include "pe/image/import_ordinal_names.h"
#include "pe/image/little_endian.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

constexpr auto kAllImportFields = [](auto& record, auto&& visit) {
  visit_fields_of_import_descriptor(record, visit);
};
// These asserts tie each visitor's fields to its descriptor size, so LittleEndianFields decodes
// exactly one descriptor's bytes.
static_assert(packed_size<ImageImportDescriptor>(kAllImportFields) == kImportDescriptorSize);
constexpr auto kAllDelayFields = [](auto& record, auto&& visit) {
  visit_fields_of_delay_import_descriptor(record, visit);
};
static_assert(packed_size<ImageDelayImportDescriptor>(kAllDelayFields) ==
              kDelayImportDescriptorSize);
constexpr auto kAllBoundFields = [](auto& record, auto&& visit) {
  visit_fields_of_bound_import_descriptor(record, visit);
};
static_assert(packed_size<ImageBoundImportDescriptor>(kAllBoundFields) ==
              kBoundImportDescriptorSize);

// Lookup-table entries are read this many at a time: one read for the
// tables of nearly every DLL, and no more than this read past a table's end.
constexpr std::size_t kThunksPerRead = 512;

bool all_zero(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
  // Expects at + count to lie within `bytes`; each caller passes a descriptor that lies inside the
  // block it has read.
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + count),
                     [](std::uint8_t b) { return b == 0; });
}

// What the notes call a descriptor: its kind, index and, once read, its
// DLL's name.
std::string descriptor_name(const char* kind, std::size_t index, const ImportedModule& module) {
  std::string text = std::string(kind) + " " + std::to_string(index);
  // The DLL's name is added only once read, so notes raised while the name itself is being read
  // carry just the kind and index.
  if (module.name_read) text += " (" + quoted_name(module.name) + ")";
  return text;
}

// Walks a table of fixed-size descriptors that ends with a zero one, from
// `rva`; hands each descriptor's bytes and span to `each` and says where
// the walk stopped and why.
template <class Each>
FileSpan walk_descriptors(const Image& image, std::uint32_t rva, std::size_t size, const char* what,
                          std::vector<std::string>& notes, Each&& each) {
  const std::optional<FileSpan> span = image.file_span_of_rva(rva);
  if (!span) {
    notes.push_back(std::string(what) + " at RVA " + hex_text(rva) +
                    " lies in no byte of the file");
    return {};
  }
  // Read to one descriptor past the cap, so that a table of exactly kMaxImportDescriptors entries
  // can still find its zero terminator there; a 100-byte span of 20-byte descriptors gives 5.
  const std::size_t held = static_cast<std::size_t>(
      std::min<std::uint64_t>(span->size / size, kMaxImportDescriptors + 1));
  std::vector<std::uint8_t> bytes;
  if (!image.read(span->offset, held * size, bytes)) {
    notes.push_back(std::string(what) + " at " + hex_text(span->offset) + " could not be read");
    return {};
  }
  for (std::size_t i = 0; i < held; ++i) {
    // The returned span includes the zero descriptor that ends the table.
    if (all_zero(bytes, i * size, size)) return {span->offset, (i + 1) * size};
    // When descriptor kMaxImportDescriptors is not zero, the walk stops and the span excludes that
    // descriptor.
    if (i == kMaxImportDescriptors) {
      notes.push_back(std::string(what) + " has no zero descriptor within " +
                      std::to_string(kMaxImportDescriptors) + " descriptors; " +
                      std::to_string(kMaxImportDescriptors) + " read");
      return {span->offset, i * size};
    }
    // `each` sees only the nonzero descriptors before the cap, with their index in the table.
    each(bytes, i * size, FileSpan{span->offset + i * size, size}, i);
  }
  // Reached only when the mapped data ran out before a zero descriptor appeared.
  notes.push_back(std::string(what) + " at RVA " + hex_text(rva) +
                  " runs off the file's data after " + std::to_string(held) +
                  " descriptors without a zero one");
  return {span->offset, held * size};
}

class ImportsReader {
 public:
  explicit ImportsReader(const Image& image, ImportsReading& reading)
      : image_(image),
        notes_(reading.notes),
        thunk_size_(image.pe32_plus() ? 8 : 4),
        ordinal_flag_(image.pe32_plus() ? kImportByOrdinal64 : kImportByOrdinal32) {
    // In PE32 ImageBase is read as 32 bits, and in PE32+ as 64 bits; rva_of_address uses both
    // values.
    if (image.pe32_plus()) {
      const auto& optional = image.headers().nt_headers64->OptionalHeader;
      image_base_ = static_cast<std::uint64_t>(optional.ImageBase);
      size_of_image_ = static_cast<std::uint32_t>(optional.SizeOfImage);
    } else {
      const auto& optional = image.headers().nt_headers.OptionalHeader;
      image_base_ = static_cast<std::uint32_t>(optional.ImageBase);
      size_of_image_ = static_cast<std::uint32_t>(optional.SizeOfImage);
    }
  }

  void read_imports(ImportsReading& reading) {
    const std::optional<DirectoryEntry> directory = image_.directory(kImportDirectory);
    // With no import directory entry, `present` stays false and no note is added.
    if (!directory) return;
    reading.present = true;
    reading.table = walk_descriptors(
        image_, directory->rva, kImportDescriptorSize, "import directory", notes_,
        [&](const std::vector<std::uint8_t>& bytes, std::size_t at, FileSpan span,
            std::size_t index) {
          ImportedDll dll;
          visit_fields_of_import_descriptor(dll.fields, LittleEndianFields(bytes, at));
          dll.span = span;
          read_module(dll, "import descriptor", index, dll.fields.Name,
                      dll.fields.OriginalFirstThunk, dll.fields.FirstThunk, false);
          // A DLL is kept even when its name or tables failed; the notes record what was missing.
          reading.dlls.push_back(std::move(dll));
        });
  }

  void read_delay_imports(ImportsReading& reading) {
    const std::optional<DirectoryEntry> directory = image_.directory(kDelayImportDirectory);
    if (!directory) return;
    reading.delay_present = true;
    reading.delay_table = walk_descriptors(
        image_, directory->rva, kDelayImportDescriptorSize, "delay import directory", notes_,
        [&](const std::vector<std::uint8_t>& bytes, std::size_t at, FileSpan span,
            std::size_t index) {
          DelayImportedDll dll;
          visit_fields_of_delay_import_descriptor(dll.fields, LittleEndianFields(bytes, at));
          dll.span = span;
          const ImageDelayImportDescriptor& f = dll.fields;
          // PE32+ fields cannot hold the image's 64-bit addresses: they are
          // RVAs whatever the bit says.
          dll.virtual_addresses = (f.Attributes & kDelayAttributesRva) == 0 && !image_.pe32_plus();
          if (dll.virtual_addresses) {
            notes_.push_back("delay import descriptor " + std::to_string(index) +
                             ": Attributes bit 0 clear, its fields are virtual addresses; "
                             "ImageBase " +
                             hex_text(image_base_) + " taken off");
          }
          const auto rva = [&](std::uint32_t value) {
            // The result is cut to 32 bits, because read_module takes RVAs as uint32.
            return dll.virtual_addresses ? static_cast<std::uint32_t>(rva_of_address(value))
                                         : value;
          };
          // The name and table fields are converted here; the thunks are converted later inside
          // read_module, because `addresses` is passed on.
          read_module(dll, "delay import descriptor", index, rva(f.DllNameRVA),
                      rva(f.ImportNameTableRVA), rva(f.ImportAddressTableRVA),
                      dll.virtual_addresses);
          reading.delay_dlls.push_back(std::move(dll));
        });
  }

 private:
  // An address in the image less ImageBase; any other value as it is, as
  // pefile takes it (zeros, and values that were RVAs after all).
  std::uint64_t rva_of_address(std::uint64_t value) const {
    // With ImageBase 0x400000 and SizeOfImage 0x10000, 0x401000 becomes 0x1000, while 0x1000 and 0
    // are below ImageBase and come back unchanged.
    if (value >= image_base_ && value - image_base_ < size_of_image_) return value - image_base_;
    return value;
  }

  void read_module(ImportedModule& module, const char* kind, std::size_t index,
                   std::uint32_t name_rva, std::uint32_t lookup_rva, std::uint32_t address_rva,
                   bool addresses) {
    read_dll_name(module, kind, index, name_rva);
    // Built after read_dll_name so that every later note for this module names its DLL.
    const std::string what = descriptor_name(kind, index, module);
    // An OriginalFirstThunk of 0 makes the address table serve as the lookup table.
    module.lookup_rva = lookup_rva != 0 ? lookup_rva : address_rva;
    module.lookup_is_address_table = lookup_rva == 0;
    // A lookup table that maps to nothing falls back to the address table, but only when the
    // address table itself maps.
    if (lookup_rva != 0 && !image_.file_span_of_rva(lookup_rva) &&
        image_.file_span_of_rva(address_rva)) {
      notes_.push_back(what + ": lookup table at RVA " + hex_text(lookup_rva) +
                       " lies in no byte of the file; the address table read instead");
      module.lookup_rva = address_rva;
      module.lookup_is_address_table = true;
    }
    if (module.lookup_rva == 0) {
      notes_.push_back(what + ": neither a lookup table nor an address table");
      return;
    }
    std::vector<std::uint64_t> thunks;
    // The thunks are read up to the zero entry, within the per-DLL limit and whatever remains of
    // the file's budget.
    module.lookup_table = read_thunks(module.lookup_rva, what, thunks);
    for (std::size_t i = 0; i < thunks.size(); ++i) {
      ImportedFunction function;
      function.thunk = thunks[i];
      function.thunk_span = {module.lookup_table.offset + i * thunk_size_, thunk_size_};
      // In a delay table of virtual addresses, ImageBase is taken off each thunk before the
      // ordinal bit is tested.
      const std::uint64_t value = addresses ? rva_of_address(thunks[i]) : thunks[i];
      if ((value & ordinal_flag_) != 0) {
        function.by_ordinal = true;
        // The ordinal is the thunk's low 16 bits: 0x80000017 in PE32 gives ordinal 23.
        function.ordinal = static_cast<std::uint16_t>(value);
      } else {
        read_hint_name(function, value, what, i);
      }
      module.functions.push_back(std::move(function));
    }
    // When the lookup table was the address table, both spans are the same bytes.
    if (module.lookup_is_address_table) {
      module.address_table = module.lookup_table;
    } else if (address_rva != 0) {
      const std::optional<FileSpan> span = image_.file_span_of_rva(address_rva);
      // The address table's span is set only when the file holds at least as many bytes there as
      // the lookup table read; otherwise it stays empty and a note says how many bytes are held.
      if (span && span->size >= module.lookup_table.size) {
        module.address_table = FileSpan{span->offset, module.lookup_table.size};
      } else {
        notes_.push_back(what + ": the file holds " + std::to_string(span ? span->size : 0) +
                         " bytes of the address table at RVA " + hex_text(address_rva) +
                         ", not the lookup table's " + std::to_string(module.lookup_table.size));
      }
    }
  }

  void read_dll_name(ImportedModule& module, const char* kind, std::size_t index,
                     std::uint32_t rva) {
    const std::string what = std::string(kind) + " " + std::to_string(index);
    // A mapping is checked first so that an unmapped name and a missing terminator get different
    // notes.
    if (!image_.file_span_of_rva(rva)) {
      notes_.push_back(what + ": DLL name at RVA " + hex_text(rva) +
                       " lies in no byte of the file");
      return;
    }
    const std::optional<std::string> name = image_.string_at_rva(rva, kMaxImportNameLength);
    if (!name) {
      notes_.push_back(what + ": DLL name at RVA " + hex_text(rva) + " has no terminator within " +
                       std::to_string(kMaxImportNameLength) + " bytes or its section");
      return;
    }
    module.name = *name;
    module.name_read = true;
    // The span covers the terminator: "USER32.dll" spans 11 bytes.
    module.name_span = {image_.file_span_of_rva(rva)->offset, name->size() + 1};
  }

  // The entries of a lookup table up to its zero entry, and its span with
  // that entry.
  FileSpan read_thunks(std::uint32_t rva, const std::string& what,
                       std::vector<std::uint64_t>& thunks) {
    const std::optional<FileSpan> span = image_.file_span_of_rva(rva);
    if (!span) {
      notes_.push_back(what + ": lookup table at RVA " + hex_text(rva) +
                       " lies in no byte of the file");
      return {};
    }
    // The whole entries the mapped data holds: 0x1002 bytes with 8-byte thunks gives 512.
    const std::uint64_t held = span->size / thunk_size_;
    // The budget cannot wrap, since each table adds at most `limit` ≤ `budget` to functions_read_.
    const std::size_t budget = kMaxImportsPerFile - functions_read_;
    const std::size_t limit = std::min(kMaxImportsPerDll, budget);
    std::vector<std::uint8_t> bytes;
    // Entries are read in batches of 512: with 1000 held, a batch of 512, then one of 488, then
    // count 0 ends the walk with a note.
    for (std::uint64_t at = 0;; at += kThunksPerRead) {
      const std::size_t count =
          at < held ? static_cast<std::size_t>(std::min<std::uint64_t>(kThunksPerRead, held - at))
                    : 0;
      // The span ran out before any zero entry; the span returned holds just the entries read.
      if (count == 0) {
        notes_.push_back(what + ": lookup table at RVA " + hex_text(rva) +
                         " runs off the file's data after " + std::to_string(thunks.size()) +
                         " entries without a zero one");
        functions_read_ += thunks.size();
        return {span->offset, thunks.size() * thunk_size_};
      }
      if (!image_.read(span->offset + at * thunk_size_, count * thunk_size_, bytes)) {
        notes_.push_back(what + ": lookup table at " + hex_text(span->offset) +
                         " could not be read");
        return {};
      }
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t value = thunk_size_ == 8
                                        ? little_endian<std::uint64_t>(bytes.data(), i * 8)
                                        : little_endian<std::uint32_t>(bytes.data(), i * 4);
        // The zero entry ends the table, and the span includes it.
        if (value == 0) {
          functions_read_ += thunks.size();
          return {span->offset, (thunks.size() + 1) * thunk_size_};
        }
        if (thunks.size() == limit) {
          // With the file's budget already used up, the table is not read at all and its span is
          // empty.
          if (limit == 0) {
            notes_.push_back(what + ": lookup table at RVA " + hex_text(rva) +
                             " not read; the file's " + std::to_string(kMaxImportsPerFile) +
                             " imports have been read");
            return {};
          }
          notes_.push_back(
              what + ": lookup table at RVA " + hex_text(rva) + " has no zero entry within " +
              std::to_string(limit) + " entries" +
              (limit < kMaxImportsPerDll
                   ? ", the rest of the file's " + std::to_string(kMaxImportsPerFile) + " imports"
                   : "") +
              "; " + std::to_string(limit) + " read");
          // A table cut off at the limit is counted against the budget, and its span excludes the
          // unread rest.
          functions_read_ += thunks.size();
          return {span->offset, thunks.size() * thunk_size_};
        }
        thunks.push_back(value);
      }
    }
  }

  void read_hint_name(ImportedFunction& function, std::uint64_t value, const std::string& what,
                      std::size_t index) {
    const std::string entry = what + " function " + std::to_string(index);
    // A 64-bit thunk without the ordinal bit that exceeds 32 bits cannot be a hint/name RVA.
    if (value > 0xFFFFFFFFu) {
      notes_.push_back(entry + ": lookup entry " + hex_text(value) +
                       " is neither an ordinal nor a 32-bit RVA");
      return;
    }
    const auto rva = static_cast<std::uint32_t>(value);
    const std::optional<FileSpan> span = image_.file_span_of_rva(rva);
    if (!span) {
      notes_.push_back(entry + ": hint/name at RVA " + hex_text(rva) +
                       " lies in no byte of the file");
      return;
    }
    // A 2-byte hint, up to kMaxImportNameLength name bytes and a terminator, clipped to what the
    // span holds.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(span->size, 2 + kMaxImportNameLength + 1));
    std::vector<std::uint8_t> bytes;
    // Fewer than 3 bytes cannot hold a hint plus even an empty name's terminator.
    if (count < 3 || !image_.read(span->offset, count, bytes)) {
      notes_.push_back(entry + ": hint/name at RVA " + hex_text(rva) +
                       " is cut short by the end of its section's data");
      return;
    }
    function.hint = le16(bytes, 0);
    // The terminator is searched for after the 2-byte hint, so zero bytes inside the hint do not
    // end the name.
    const auto end = std::find(bytes.begin() + 2, bytes.end(), std::uint8_t{0});
    if (end == bytes.end()) {
      notes_.push_back(entry + ": name at RVA " + hex_text(rva + 2) + " has no terminator within " +
                       std::to_string(kMaxImportNameLength) + " bytes or its section");
      return;
    }
    function.name.assign(bytes.begin() + 2, end);
    function.name_read = true;
    // The span covers the hint, the name and the terminator: "Sleep" gives 2 + 5 + 1 = 8 bytes.
    function.hint_name_span = {span->offset, 2 + function.name.size() + 1};
  }

  const Image& image_;
  std::vector<std::string>& notes_;
  std::size_t thunk_size_;
  std::uint64_t ordinal_flag_;
  std::uint64_t image_base_ = 0;
  std::uint64_t size_of_image_ = 0;
  std::size_t functions_read_ = 0;
};

void read_bound_imports(const Image& image, ImportsReading& reading) {
  const std::optional<DirectoryEntry> directory = image.directory(kBoundImportDirectory);
  if (!directory) return;
  reading.bound_present = true;
  std::vector<std::string>& notes = reading.notes;
  const std::optional<FileSpan> span = image.file_span_of_rva(directory->rva);
  if (!span) {
    notes.push_back("bound import directory at " + hex_text(directory->rva) +
                    " lies in no byte of the file");
    return;
  }
  // The descriptors and references, and the names behind them.
  constexpr std::size_t kMostRead = (kMaxBoundImports + 1) * kBoundImportDescriptorSize;
  // The directory's size is trusted only as far as its mapped data reaches, then capped at
  // kMostRead.
  std::uint64_t size = std::min<std::uint64_t>(directory->size, span->size);
  if (size < directory->size) {
    notes.push_back("bound import directory of " + std::to_string(directory->size) + " bytes at " +
                    hex_text(span->offset) + " runs past its data; " + std::to_string(size) +
                    " held");
  }
  size = std::min<std::uint64_t>(size, kMostRead);
  std::vector<std::uint8_t> bytes;
  if (!image.read(span->offset, static_cast<std::size_t>(size), bytes)) {
    notes.push_back("bound import directory at " + hex_text(span->offset) + " could not be read");
    return;
  }
  // Names lie at offsets from the directory's start.
  const auto read_name = [&](std::uint16_t offset, std::string& name, bool& name_read,
                             FileSpan& name_span, const std::string& what) {
    // Each name lies at a 16-bit offset from the directory's start, not at an RVA of its own.
    const std::uint32_t rva = directory->rva + offset;
    const std::optional<std::string> text = image.string_at_rva(rva, kMaxImportNameLength);
    if (!text) {
      notes.push_back(what + ": name at offset " + hex_text(offset) +
                      " has no terminator within the file's data");
      return;
    }
    name = *text;
    name_read = true;
    // The lookup cannot be empty here, since string_at_rva has just found a span for this RVA.
    name_span = {image.file_span_of_rva(rva)->offset, text->size() + 1};
  };
  std::size_t at = 0;
  std::size_t read = 0;
  // Descriptors and forwarder references share one record size and one cursor; `next` decodes the
  // record at `at`, advances past it, counts it in `read` and fails when the bytes hold no further
  // whole record.
  const auto next = [&](ImageBoundImportDescriptor& fields, FileSpan& record_span) {
    if (at + kBoundImportDescriptorSize > bytes.size()) return false;
    visit_fields_of_bound_import_descriptor(fields, LittleEndianFields(bytes, at));
    record_span = {span->offset + at, kBoundImportDescriptorSize};
    at += kBoundImportDescriptorSize;
    ++read;
    return true;
  };
  for (std::size_t index = 0;; ++index) {
    // `read` counts descriptors and references alike, so kMaxBoundImports caps their sum.
    if (read == kMaxBoundImports) {
      notes.push_back("bound import directory goes on past " + std::to_string(kMaxBoundImports) +
                      " descriptors and references; the rest not read");
      break;
    }
    BoundImport bound;
    if (!next(bound.fields, bound.span)) {
      notes.push_back("bound import directory of " + std::to_string(bytes.size()) +
                      " bytes has no zero descriptor");
      break;
    }
    // A zero record ends the table; `at` has already moved past it, so bound_table includes it.
    if (all_zero(bytes, at - kBoundImportDescriptorSize, kBoundImportDescriptorSize)) break;
    const std::string what = "bound import " + std::to_string(index);
    read_name(bound.fields.OffsetModuleName, bound.name, bound.name_read, bound.name_span, what);
    // A descriptor's forwarder references follow it directly in the table, before the next
    // descriptor.
    for (std::uint16_t r = 0; r < bound.fields.NumberOfModuleForwarderRefs; ++r) {
      BoundForwarderRef ref;
      if (read == kMaxBoundImports || !next(ref.fields, ref.span)) {
        notes.push_back(what + ": " + std::to_string(bound.fields.NumberOfModuleForwarderRefs) +
                        " forwarder references claimed; " + std::to_string(r) + " read");
        break;
      }
      read_name(ref.fields.OffsetModuleName, ref.name, ref.name_read, ref.name_span,
                what + " forwarder reference " + std::to_string(r));
      bound.forwarder_refs.push_back(std::move(ref));
    }
    reading.bound.push_back(std::move(bound));
  }
  // The span covers every record consumed, including the zero descriptor when one was found.
  reading.bound_table = {span->offset, at};
}

// pefile's test of a DLL name: the characters of a DOS file name and path.
bool dos_file_name(const std::string& name) {
  constexpr const char* kAllowed = "!#$%&'()-@^_`{}~+,.;=[]\\/";
  return std::all_of(name.begin(), name.end(), [&](char c) {
    // `c != 0` is needed because strchr finds the string's own terminator, so a zero byte would
    // otherwise pass as allowed.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr(kAllowed, c) != nullptr);
  });
}

// pefile's test of an imported function's name: the characters of a
// mangled name.
bool mangled_name(const std::string& name) {
  constexpr const char* kAllowed = "._?@$()<>";
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr(kAllowed, c) != nullptr);
  });
}

std::string lower(std::string text) {
  for (char& c : text) {
    // Only ASCII letters are lowered; all other bytes, including ones above 0x7F, pass through
    // unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

ImportsReading read_imports(const Image& image) {
  ImportsReading reading;
  // One reader serves both directories, so delay imports draw on what the ordinary imports left of
  // the per-file budget.
  ImportsReader reader(image, reading);
  reader.read_imports(reading);
  reader.read_delay_imports(reading);
  read_bound_imports(image, reading);
  return reading;
}

std::string import_hash_input(const ImportsReading& reading) {
  std::string text;
  // Only ordinary imports feed the text; delay and bound imports are not included.
  for (const ImportedDll& dll : reading.dlls) {
    // pefile drops the functions of a table with a name it cannot read, and
    // a DLL whose name is empty or unread.
    if (!dll.name_read || dll.name.empty()) continue;
    // A single named function whose name could not be read drops the whole DLL from the text.
    if (std::any_of(dll.functions.begin(), dll.functions.end(),
                    [](const ImportedFunction& f) { return !f.by_ordinal && !f.name_read; })) {
      continue;
    }
    // A name that fails the character test enters the text as "*invalid*", still lowered.
    const std::string dll_lower = lower(dos_file_name(dll.name) ? dll.name : "*invalid*");
    std::string library = dll_lower;
    // The last dot decides: "KERNEL32.DLL" becomes "kernel32", "a.b.dll" becomes "a.b", and
    // "foo.exe" keeps its extension.
    const std::size_t dot = library.rfind('.');
    if (dot != std::string::npos) {
      const std::string extension = library.substr(dot + 1);
      if (extension == "dll" || extension == "ocx" || extension == "sys") library.erase(dot);
    }
    for (const ImportedFunction& function : dll.functions) {
      std::string name;
      if (function.by_ordinal) {
        if (function.ordinal == 0) continue;  // pefile keeps no import of ordinal 0
        // The lookup uses the full lower-case name with its extension; an ordinal with no known
        // name becomes e.g. "ord23".
        const char* known = import_ordinal_name(dll_lower, function.ordinal);
        name = known ? known : "ord" + std::to_string(function.ordinal);
      } else {
        // An empty name, or one that fails the character test, is skipped alone; the rest of the
        // DLL stays.
        if (function.name.empty() || !mangled_name(function.name)) continue;
        name = function.name;
      }
      // Entries are joined by commas with none at either end:
      // "kernel32.sleep,kernel32.exitprocess".
      if (!text.empty()) text += ',';
      text += library + "." + lower(name);
    }
  }
  return text;
}

}  // namespace twinlens
