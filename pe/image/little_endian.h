// Decoding the structure readers' records from little-endian bytes, field by
// field in the order their visit_fields_of_* lists them, and the hex their
// notes quote offsets and values in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace twinlens {

// The value of the `sizeof(T)` bytes at `at`, which the caller has checked
// the buffer holds.
template <class T>
T little_endian(const std::uint8_t* bytes, std::size_t at) {
  static_assert(std::is_unsigned_v<T>);
  std::uint64_t value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = (value << 8) | bytes[at + i];
  return static_cast<T>(value);
}

inline std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return little_endian<std::uint16_t>(bytes.data(), at);
}
inline std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return little_endian<std::uint32_t>(bytes.data(), at);
}

// Lays little-endian bytes onto a record's unsigned fields one after
// another: pass it to a visit_fields_of_* with a buffer that holds the
// record's packed size from `at`.
class LittleEndianFields {
 public:
  LittleEndianFields(const std::vector<std::uint8_t>& bytes, std::size_t at)
      : bytes_(bytes), at_(at) {}

  template <class T>
  void operator()(const char*, T& field) {
    field = little_endian<T>(bytes_.data(), at_);
    at_ += sizeof(T);
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_;
};

// "0x1F": offsets, RVAs and values in the notes.
inline std::string hex_text(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// A name from the file as a note quotes it: in double quotes, its first 64
// bytes, printable ASCII as it is and any other byte as "?".
inline std::string quoted_name(const std::string& name) {
  std::string text = "\"";
  for (const char c : name.substr(0, 64)) text += c >= 0x20 && c < 0x7F ? c : '?';
  return text + (name.size() > 64 ? "...\"" : "\"");
}

}  // namespace twinlens
