/*
 * Reads three data directories whose entries the Image reports: the load config, the TLS directory
 * and the CLR header with its metadata root. Each reader finds its entry through image.directory,
 * maps the entry's RVA to file bytes through directory_span or file_span_of_rva, and reads a
 * fixed-size block. It decodes fields through the visit_fields_of_* lists, either with
 * LittleEndianFields for a whole block or with PrefixFields for a load config of any length.
 * Shortfalls become notes rather than failures, and each result keeps the FileSpans it read from.
 * The TLS reader then follows AddressOfCallBacks, a VA, into the callback array, and the CLR
 * reader follows the header's MetaData into the metadata root.
 */
#include "pe/image/runtime_directories.h"

#include <algorithm>
#include <utility>

#include "pe/image/little_endian.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

// These wrappers pass each visit list to packed_size, which adds up the field widths. The
// static_asserts below then tie those sums to the size constants that the readers use for bounds
// checks, so the decoders and the size checks cannot drift apart.
constexpr auto kAllLoadConfig32Fields = [](auto& record, auto&& visit) {
  visit_fields_of_load_config32(record, visit);
};
constexpr auto kAllLoadConfig64Fields = [](auto& record, auto&& visit) {
  visit_fields_of_load_config64(record, visit);
};
constexpr auto kAllTlsFields = [](auto& record, auto&& visit) {
  visit_fields_of_tls_directory(record, visit);
};
constexpr auto kAllCor20Fields = [](auto& record, auto&& visit) {
  visit_fields_of_cor20_header(record, visit);
};
static_assert(packed_size<ImageLoadConfigDirectory32>(kAllLoadConfig32Fields) == kLoadConfig32Size);
static_assert(packed_size<ImageLoadConfigDirectory64>(kAllLoadConfig64Fields) == kLoadConfig64Size);
static_assert(packed_size<ImageTlsDirectory32>(kAllTlsFields) == kTlsDirectory32Size);
static_assert(packed_size<ImageTlsDirectory64>(kAllTlsFields) == kTlsDirectory64Size);
static_assert(packed_size<ImageCor20Header>(kAllCor20Fields) == kCor20HeaderSize);

// One named flag bit; the tables below pair winnt.h and corhdr.h values with their names, without
// the usual prefix.
struct FlagName {
  std::uint32_t bit;
  const char* name;
};

// winnt.h's IMAGE_GUARD_* flags. 0x200000 was an early EH continuation flag,
// withdrawn; it is shown by its number.
constexpr FlagName kGuardFlagNames[] = {
    {0x00000100, "CF_INSTRUMENTED"},
    {0x00000200, "CFW_INSTRUMENTED"},
    {0x00000400, "CF_FUNCTION_TABLE_PRESENT"},
    {0x00000800, "SECURITY_COOKIE_UNUSED"},
    {0x00001000, "PROTECT_DELAYLOAD_IAT"},
    {0x00002000, "DELAYLOAD_IAT_IN_ITS_OWN_SECTION"},
    {0x00004000, "CF_EXPORT_SUPPRESSION_INFO_PRESENT"},
    {0x00008000, "CF_ENABLE_EXPORT_SUPPRESSION"},
    {0x00010000, "CF_LONGJUMP_TABLE_PRESENT"},
    {0x00020000, "RF_INSTRUMENTED"},
    {0x00040000, "RF_ENABLE"},
    {0x00080000, "RF_STRICT"},
    {0x00100000, "RETPOLINE_PRESENT"},
    {0x00400000, "EH_CONTINUATION_TABLE_PRESENT"},
    {0x00800000, "XFG_ENABLED"},
    {0x01000000, "CASTGUARD_PRESENT"},
    {0x02000000, "MEMCPY_PRESENT"},
};

// corhdr.h's COMIMAGE_FLAGS_*.
constexpr FlagName kComImageFlagNames[] = {
    {0x00000001, "ILONLY"},
    {0x00000002, "32BITREQUIRED"},
    {0x00000004, "IL_LIBRARY"},
    {0x00000008, "STRONGNAMESIGNED"},
    {0x00000010, "NATIVE_ENTRYPOINT"},
    {0x00010000, "TRACKDEBUGDATA"},
    {0x00020000, "32BITPREFERRED"},
};

// Walks bits 0 to 31 from low to high, so the output follows bit order and not table order. A set
// bit missing from the table is shown as hex_text of the bit. For example, COM flags 0x29 give
// bits 0x1, 0x8 and 0x20, which come out as "ILONLY", "STRONGNAMESIGNED" and the hex text of 0x20.
// Flags of zero give an empty list.
template <std::size_t N>
std::vector<std::string> flag_names(std::uint32_t flags, const FlagName (&names)[N]) {
  std::vector<std::string> out;
  for (int i = 0; i < 32; ++i) {
    const std::uint32_t bit = std::uint32_t{1} << i;
    if ((flags & bit) == 0) continue;
    const auto named = std::find_if(std::begin(names), std::end(names),
                                    [bit](const FlagName& f) { return f.bit == bit; });
    out.push_back(named != std::end(names) ? std::string(named->name) : hex_text(bit));
  }
  return out;
}

// Decodes the fields that lie wholly within the first `limit` bytes, in the
// visit list's order; counts them, and names the first field the limit
// cuts through, if any.
class PrefixFields {
 public:
  PrefixFields(const std::vector<std::uint8_t>& bytes, std::size_t limit)
      : bytes_(bytes), limit_(limit) {}

  // Fields are taken in visit order from offset 0. Once a field does not fit, this and every later
  // field is skipped and keeps its prior value, which is zero in a fresh record. cut_ is set only
  // when the field starts before the limit. For example, with limit 6 and two u32 fields, the
  // first is read and the second is named as cut. With limit 8 the first two are read, and any
  // third field is skipped with no cut named.
  template <class T>
  void operator()(const char* name, T& field) {
    if (stopped_) return;
    if (at_ + sizeof(T) > limit_) {
      stopped_ = true;
      if (at_ < limit_) cut_ = name;
      return;
    }
    field = little_endian<T>(bytes_.data(), at_);
    at_ += sizeof(T);
    ++count_;
  }

  std::size_t count() const { return count_; }
  const char* cut() const { return cut_; }

 private:
  // This is a reference, so the vector must outlive the visitor, as it does in read_load_config.
  const std::vector<std::uint8_t>& bytes_;
  std::size_t limit_;
  std::size_t at_ = 0;
  std::size_t count_ = 0;
  bool stopped_ = false;
  const char* cut_ = nullptr;
};

// Chooses the optional header by pe32_plus and dereferences nt_headers64 for PE32+. A PE32 base is
// widened through uint32, so it never sign-extends.
std::uint64_t image_base(const Image& image) {
  const HeaderReading& headers = image.headers();
  return image.pe32_plus()
             ? static_cast<std::uint64_t>(headers.nt_headers64->OptionalHeader.ImageBase)
             : std::uint64_t{
                   static_cast<std::uint32_t>(headers.nt_headers.OptionalHeader.ImageBase)};
}

// Where a directory's RVA lies in the file, or a note that it lies nowhere.
std::optional<FileSpan> directory_span(const Image& image, const DirectoryEntry& entry,
                                       const char* what, std::vector<std::string>& notes) {
  // Callers compare the span's size with the bytes they need and note a file that ends too soon.
  std::optional<FileSpan> span = image.file_span_of_rva(entry.rva);
  if (!span) {
    notes.push_back(std::string(what) + " at RVA " + hex_text(entry.rva) +
                    " lies in no byte of the file");
  }
  return span;
}

}  // namespace

std::vector<std::string> guard_flag_names(std::uint32_t guard_flags) {
  // The bits under kGuardFunctionTableStrideMask are cleared first, so they never appear as
  // unnamed hex flags.
  return flag_names(guard_flags & ~kGuardFunctionTableStrideMask, kGuardFlagNames);
}

std::vector<std::string> com_image_flag_names(std::uint32_t flags) {
  return flag_names(flags, kComImageFlagNames);
}

// Reads the structure's own leading Size dword, then reads as many bytes as Size, the entry's size
// and the layout for this bitness all allow, clipped to what the file holds. For example, a Size
// of 0x40 against a larger entry and layout reads 0x40 bytes if the file holds them, and 0x30 with
// a note if the file holds only 0x30. Fields beyond the bytes read stay zero; fields_read says how
// many hold file values.
LoadConfigReading read_load_config(const Image& image) {
  LoadConfigReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kLoadConfigDirectory);
  if (!directory) return reading;
  reading.present = true;
  reading.pe32_plus = image.pe32_plus();
  std::vector<std::string>& notes = reading.notes;

  // A Size dword needs 4 bytes, so a smaller entry gives nothing to read, not even Size.
  if (directory->size < 4) {
    notes.push_back("load config directory entry of " + std::to_string(directory->size) +
                    " bytes does not hold the structure's Size");
    return reading;
  }
  const std::optional<FileSpan> span = directory_span(image, *directory, "load config", notes);
  if (!span) return reading;
  std::vector<std::uint8_t> bytes;
  if (span->size < 4 || !image.read(span->offset, 4, bytes)) {
    notes.push_back("load config at " + hex_text(span->offset) + ": the file ends before its Size");
    return reading;
  }
  const std::uint32_t size = le32(bytes, 0);
  if (size != directory->size) {
    notes.push_back("load config's Size is " + std::to_string(size) +
                    " bytes; its directory entry says " + std::to_string(directory->size));
  }
  // This stops the decoder from reading past the known layout when Size claims a newer, longer
  // structure.
  const std::size_t layout = reading.pe32_plus ? kLoadConfig64Size : kLoadConfig32Size;
  // What the file means to hold: Size, within the entry; then what it does.
  const std::uint64_t meant = std::min<std::uint64_t>({size, directory->size, layout});
  std::uint64_t limit = std::min<std::uint64_t>(meant, span->size);
  if (limit < meant) {
    notes.push_back("load config at " + hex_text(span->offset) + " runs past the file's bytes; " +
                    std::to_string(limit) + " of its " + std::to_string(meant) + " held");
  }
  // Its own Size is read whatever Size says.
  limit = std::max<std::uint64_t>(limit, 4);
  if (!image.read(span->offset, static_cast<std::size_t>(limit), bytes)) {
    notes.push_back("load config at " + hex_text(span->offset) + " could not be read");
    return reading;
  }
  // The limit is the byte count actually read, so a field counts only if all of its bytes came
  // from the file.
  PrefixFields fields(bytes, bytes.size());
  if (reading.pe32_plus) {
    visit_fields_of_load_config64(reading.fields64, fields);
  } else {
    visit_fields_of_load_config32(reading.fields32, fields);
  }
  reading.fields_read = fields.count();
  reading.span = {span->offset, bytes.size()};
  // The note appears only when Size itself was the binding bound. When the entry, the layout or
  // the file was shorter, an earlier note or the layout explains the stop.
  if (fields.cut() != nullptr && limit == size) {
    notes.push_back("load config's Size of " + std::to_string(size) + " bytes ends inside " +
                    fields.cut() + "; the fields before it read");
  }
  // TimeDateStamp is the second field and GuardFlags the 25th in both layouts.
  if (reading.fields_read >= 2) reading.time_date_stamp = FileSpan{span->offset + 4, 4};
  // GuardFlags is named only once it was actually read; otherwise guard_flag_names stays empty.
  if (reading.fields_read >= 25) {
    reading.guard_flag_names = guard_flag_names(reading.pe32_plus ? reading.fields64.GuardFlags
                                                                  : reading.fields32.GuardFlags);
  }
  return reading;
}

// The directory is read at full width even when the entry claims less, and the shortfall is only
// noted. AddressOfCallBacks is a VA, so ImageBase is subtracted to get an RVA. For example, base
// 0x140000000 and VA 0x140003000 give RVA 0x3000. A VA of zero means no callbacks and adds no
// note.
TlsReading read_tls_directory(const Image& image) {
  TlsReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kTlsDirectory);
  if (!directory) return reading;
  reading.present = true;
  reading.pe32_plus = image.pe32_plus();
  std::vector<std::string>& notes = reading.notes;

  // The loader reads the whole directory whatever the entry's size says.
  const std::size_t width = reading.pe32_plus ? kTlsDirectory64Size : kTlsDirectory32Size;
  if (directory->size < width) {
    notes.push_back("TLS directory entry of " + std::to_string(directory->size) +
                    " bytes is smaller than the " + std::to_string(width) + "-byte directory");
  }
  const std::optional<FileSpan> span = directory_span(image, *directory, "TLS directory", notes);
  if (!span) return reading;
  std::vector<std::uint8_t> bytes;
  if (span->size < width || !image.read(span->offset, width, bytes)) {
    notes.push_back("TLS directory at " + hex_text(span->offset) + ": the file holds " +
                    std::to_string(std::min<std::uint64_t>(span->size, width)) + " of its " +
                    std::to_string(width) + " bytes");
    return reading;
  }
  reading.span = FileSpan{span->offset, width};
  std::uint64_t callbacks_va = 0;
  if (reading.pe32_plus) {
    visit_fields_of_tls_directory(reading.fields64, LittleEndianFields(bytes, 0));
    callbacks_va = reading.fields64.AddressOfCallBacks;
  } else {
    visit_fields_of_tls_directory(reading.fields32, LittleEndianFields(bytes, 0));
    callbacks_va = reading.fields32.AddressOfCallBacks;
  }
  if (callbacks_va == 0) return reading;

  const std::uint64_t base = image_base(image);
  if (callbacks_va < base) {
    notes.push_back("TLS AddressOfCallBacks " + hex_text(callbacks_va) + " lies below ImageBase " +
                    hex_text(base));
    return reading;
  }
  // RVAs are 32 bits, so a VA 4 GiB or more past ImageBase has no RVA to map.
  if (callbacks_va - base > 0xFFFFFFFFu) {
    notes.push_back("TLS AddressOfCallBacks " + hex_text(callbacks_va) +
                    " lies 4 GiB or more past ImageBase " + hex_text(base));
    return reading;
  }
  const auto rva = static_cast<std::uint32_t>(callbacks_va - base);
  const std::optional<FileSpan> array = image.file_span_of_rva(rva);
  if (!array) {
    notes.push_back("TLS AddressOfCallBacks " + hex_text(callbacks_va) + " (RVA " + hex_text(rva) +
                    ") maps to no byte of the file");
    return reading;
  }
  const std::size_t entry = reading.pe32_plus ? 8 : 4;
  // One past the limit, to see whether the terminator comes right after it.
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(array->size / entry, kMaxTlsCallbacks + 1));
  if (!image.read(array->offset, count * entry, bytes)) {
    notes.push_back("TLS callbacks at " + hex_text(array->offset) + " could not be read");
    return reading;
  }
  // The zero check comes before the cap check, so the extra slot read past kMaxTlsCallbacks is
  // examined only to see whether it is the terminator. It is never kept as a callback.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t va = reading.pe32_plus ? little_endian<std::uint64_t>(bytes.data(), i * 8)
                                               : little_endian<std::uint32_t>(bytes.data(), i * 4);
    if (va == 0) {
      reading.callbacks_terminated = true;
      break;
    }
    if (reading.callbacks.size() == kMaxTlsCallbacks) break;
    reading.callbacks.push_back(va);
  }
  // The span covers the kept callbacks plus the zero terminator when one was found.
  const std::size_t held = reading.callbacks.size() + (reading.callbacks_terminated ? 1 : 0);
  reading.callbacks_span = FileSpan{array->offset, held * entry};
  if (!reading.callbacks_terminated) {
    // If count exceeds the cap, the cap ended the list; otherwise the file's bytes ran out first.
    if (count > kMaxTlsCallbacks) {
      notes.push_back("TLS callbacks at RVA " + hex_text(rva) + " have no terminator within " +
                      std::to_string(kMaxTlsCallbacks) + " entries; " +
                      std::to_string(kMaxTlsCallbacks) + " read");
    } else {
      notes.push_back("TLS callbacks at RVA " + hex_text(rva) +
                      " have no terminator within the file's bytes; " + std::to_string(count) +
                      " read");
    }
  }
  return reading;
}

namespace {

// The 16 fixed bytes are kept in reading.metadata before the signature is checked, so a caller
// sees them even when the version is skipped. The version string is read only if its Length fits
// within kMaxMetadataVersionLength, within metadata.Size and within the file.
void read_metadata_root(const Image& image, const CorDataDirectory& metadata, ClrReading& reading) {
  std::vector<std::string>& notes = reading.notes;
  if (metadata.VirtualAddress == 0) {
    notes.push_back("CLR header has no metadata");
    return;
  }
  if (metadata.Size < kMetadataRootFixedSize) {
    notes.push_back("CLR metadata of " + std::to_string(metadata.Size) +
                    " bytes is shorter than its root's 16 fixed bytes");
    return;
  }
  const std::optional<FileSpan> span = image.file_span_of_rva(metadata.VirtualAddress);
  if (!span) {
    notes.push_back("CLR metadata at RVA " + hex_text(metadata.VirtualAddress) +
                    " lies in no byte of the file");
    return;
  }
  std::vector<std::uint8_t> bytes;
  if (span->size < kMetadataRootFixedSize ||
      !image.read(span->offset, kMetadataRootFixedSize, bytes)) {
    notes.push_back("CLR metadata at " + hex_text(span->offset) +
                    ": the file ends inside its root's 16 fixed bytes");
    return;
  }
  MetadataRoot root;
  root.signature = le32(bytes, 0);
  root.major_version = le16(bytes, 4);
  root.minor_version = le16(bytes, 6);
  root.reserved = le32(bytes, 8);
  root.length = le32(bytes, 12);
  root.span = {span->offset, kMetadataRootFixedSize};
  // kept refers into reading.metadata; the version fields are filled through it later, while root
  // stays a local copy used for the checks.
  MetadataRoot& kept = reading.metadata.emplace(root);

  if (root.signature != kMetadataSignature) {
    notes.push_back("CLR metadata signature " + hex_text(root.signature) +
                    " is not BSJB (0x424A5342); its version not read");
    return;
  }
  const std::string length = "CLR metadata version Length " + std::to_string(root.length);
  if (root.length > kMaxMetadataVersionLength) {
    notes.push_back(length + " is more than the " + std::to_string(kMaxMetadataVersionLength) +
                    " bytes the format allows; not read");
    return;
  }
  // No underflow is possible here, because Size was checked against the fixed size above; the same
  // holds for span->size below.
  if (root.length > metadata.Size - kMetadataRootFixedSize) {
    notes.push_back(length + " runs past the metadata's " + std::to_string(metadata.Size) +
                    " bytes; not read");
    return;
  }
  if (root.length > span->size - kMetadataRootFixedSize ||
      !image.read(span->offset + kMetadataRootFixedSize, root.length, bytes)) {
    notes.push_back(length + " runs past the file's bytes; not read");
    return;
  }
  // The version text stops at the first zero byte. version_span still covers the whole Length,
  // including any padding after the terminator. A Length of 0 gives an empty version and no note.
  const auto terminator = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  if (terminator == bytes.end() && root.length > 0) {
    notes.push_back("CLR metadata version has no terminator within its " +
                    std::to_string(root.length) + " bytes");
  }
  kept.version = std::string(bytes.begin(), terminator);
  kept.version_span = FileSpan{span->offset + kMetadataRootFixedSize, root.length};
}

}  // namespace

// As with TLS, all 72 bytes are read whatever the entry's size says, and a short entry is only
// noted. header is emplaced only after those bytes were read, so an empty header means nothing was
// decoded. A cb other than 72 is noted but does not stop the metadata root from being read.
ClrReading read_clr_header(const Image& image) {
  ClrReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kClrDirectory);
  if (!directory) return reading;
  reading.present = true;
  std::vector<std::string>& notes = reading.notes;

  if (directory->size < kCor20HeaderSize) {
    notes.push_back("CLR directory entry of " + std::to_string(directory->size) +
                    " bytes is smaller than the 72-byte header");
  }
  const std::optional<FileSpan> span = directory_span(image, *directory, "CLR header", notes);
  if (!span) return reading;
  std::vector<std::uint8_t> bytes;
  if (span->size < kCor20HeaderSize || !image.read(span->offset, kCor20HeaderSize, bytes)) {
    notes.push_back("CLR header at " + hex_text(span->offset) + ": the file holds " +
                    std::to_string(std::min<std::uint64_t>(span->size, kCor20HeaderSize)) +
                    " of its 72 bytes");
    return reading;
  }
  ImageCor20Header& header = reading.header.emplace();
  visit_fields_of_cor20_header(header, LittleEndianFields(bytes, 0));
  reading.span = {span->offset, kCor20HeaderSize};
  reading.flag_names = com_image_flag_names(header.Flags);
  if (header.cb != kCor20HeaderSize) {
    notes.push_back("CLR header's cb is " + std::to_string(header.cb) + ", not 72");
  }
  read_metadata_root(image, header.MetaData, reading);
  return reading;
}

}  // namespace twinlens
