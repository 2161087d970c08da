/*
 * Reads the load configuration directory from a PE32 or PE32+ image. It checks that the directory
 * entry holds the 4-byte Size field, finds the directory's span, and reads Size to compare it with
 * the entry's size. It then reads as many bytes as Size, the entry and the layout all allow, cut
 * to what the file holds but never under 4. PrefixFields decodes the whole fields those bytes
 * hold, in visit order. Guard flags are named only when GuardFlags itself was decoded, and notes
 * record each mismatch and shortfall.
 */
#include "pe/image/load_config.h"

#include <utility>

#include "pe/image/directory_reading.h"
#include "pe/image/little_endian.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

constexpr auto kAllLoadConfig32Fields = [](auto& record, auto&& visit) {
  visit_fields_of_load_config32(record, visit);
};
constexpr auto kAllLoadConfig64Fields = [](auto& record, auto&& visit) {
  visit_fields_of_load_config64(record, visit);
};

// These checks make the layout sizes that bound the read agree with the fields the visit lists
// decode.
static_assert(packed_size<ImageLoadConfigDirectory32>(kAllLoadConfig32Fields) == kLoadConfig32Size);
static_assert(packed_size<ImageLoadConfigDirectory64>(kAllLoadConfig64Fields) == kLoadConfig64Size);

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

// Decodes the fields that lie wholly within the first `limit` bytes, in the
// visit list's order; counts them, and names the first field the limit
// cuts through, if any.
class PrefixFields {
 public:
  PrefixFields(const std::vector<std::uint8_t>& bytes, std::size_t limit)
      : bytes_(bytes), limit_(limit) {}

  template <class T>
  void operator()(const char* name, T& field) {
    if (stopped_) return;
    // Once one field would end past the limit, every later field is skipped too, so count_ is
    // always a prefix of the list. For example, with a limit of 6 and 4-byte fields, the first
    // field is read and the second, starting at 4, stops the decoding.
    if (at_ + sizeof(T) > limit_) {
      stopped_ = true;
      // The field is named only when the limit falls inside it; a limit on a field boundary leaves
      // cut_ null.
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
  const std::vector<std::uint8_t>& bytes_;
  std::size_t limit_;
  std::size_t at_ = 0;
  std::size_t count_ = 0;
  bool stopped_ = false;
  const char* cut_ = nullptr;
};

}  // namespace

std::vector<std::string> guard_flag_names(std::uint32_t guard_flags) {
  // The bits under kGuardFunctionTableStrideMask are cleared so that they are not named as flags.
  return flag_names(guard_flags & ~kGuardFunctionTableStrideMask, kGuardFlagNames);
}

LoadConfigReading read_load_config(const Image& image) {
  LoadConfigReading reading;
  const std::optional<DirectoryEntry> directory = image.directory(kLoadConfigDirectory);
  if (!directory) return reading;
  reading.present = true;
  reading.pe32_plus = image.pe32_plus();
  std::vector<std::string>& notes = reading.notes;

  // With fewer than 4 bytes the entry cannot hold Size, so nothing else is read.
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
  const std::size_t layout = reading.pe32_plus ? kLoadConfig64Size : kLoadConfig32Size;
  // What the file means to hold: Size, within the entry; then what it does.
  const std::uint64_t meant = std::min<std::uint64_t>({size, directory->size, layout});
  // For example, with Size 64, an entry of 72 and a larger layout, meant is 64; if the span holds
  // only 40 bytes, limit is 40 and the shortfall is noted.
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
  PrefixFields fields(bytes, bytes.size());
  if (reading.pe32_plus) {
    visit_fields_of_load_config64(reading.fields64, fields);
  } else {
    visit_fields_of_load_config32(reading.fields32, fields);
  }
  reading.fields_read = fields.count();
  reading.span = {span->offset, bytes.size()};
  // The note is made only when Size alone set the limit, so a field cut by the entry's size or the
  // file's end is not blamed on Size.
  if (fields.cut() != nullptr && limit == size) {
    notes.push_back("load config's Size of " + std::to_string(size) + " bytes ends inside " +
                    fields.cut() + "; the fields before it read");
  }
  // TimeDateStamp is the second field and GuardFlags the 25th in both layouts.
  if (reading.fields_read >= 2) reading.time_date_stamp = FileSpan{span->offset + 4, 4};
  if (reading.fields_read >= 25) {
    reading.guard_flag_names = guard_flag_names(reading.pe32_plus ? reading.fields64.GuardFlags
                                                                  : reading.fields32.GuardFlags);
  }
  return reading;
}

}  // namespace twinlens
