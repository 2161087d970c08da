// Thread-local storage (directory entry 9): the template of each thread's
// data and the callbacks the loader calls as threads start and end. The
// reader takes the PE32 or PE32+ layout by the file's Magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/image/image.h"

namespace twinlens {

inline constexpr int kTlsDirectory = 9;

struct ImageTlsDirectory32 {
  std::uint32_t StartAddressOfRawData = 0;
  std::uint32_t EndAddressOfRawData = 0;
  std::uint32_t AddressOfIndex = 0;
  std::uint32_t AddressOfCallBacks = 0;
  std::uint32_t SizeOfZeroFill = 0;
  std::uint32_t Characteristics = 0;
};

struct ImageTlsDirectory64 {
  std::uint64_t StartAddressOfRawData = 0;
  std::uint64_t EndAddressOfRawData = 0;
  std::uint64_t AddressOfIndex = 0;
  std::uint64_t AddressOfCallBacks = 0;
  std::uint32_t SizeOfZeroFill = 0;
  std::uint32_t Characteristics = 0;
};

// Either layout: the names and order are the same.
template <class Record, class Visit>
constexpr void visit_fields_of_tls_directory(Record& r, Visit&& visit) {
  visit("StartAddressOfRawData", r.StartAddressOfRawData);
  visit("EndAddressOfRawData", r.EndAddressOfRawData);
  visit("AddressOfIndex", r.AddressOfIndex);
  visit("AddressOfCallBacks", r.AddressOfCallBacks);
  visit("SizeOfZeroFill", r.SizeOfZeroFill);
  visit("Characteristics", r.Characteristics);
}

inline constexpr std::size_t kTlsDirectory32Size = 24;
inline constexpr std::size_t kTlsDirectory64Size = 40;
// A program registers a callback per module that needs one (a C runtime
// one or two, language runtimes a few more); an array that goes on past
// this many is read this far and said to be so.
inline constexpr std::size_t kMaxTlsCallbacks = 4096;

struct TlsReading {
  bool present = false;  // the file has a TLS directory entry
  bool pe32_plus = false;
  ImageTlsDirectory32 fields32;  // read when the file holds all of it
  ImageTlsDirectory64 fields64;
  std::optional<FileSpan> span;  // the directory's 24 or 40 bytes
  // The callbacks' VAs as the array at AddressOfCallBacks holds them, up to
  // its zero terminator, and where they lie (with the terminator when it
  // was found: `callbacks_terminated`).
  std::vector<std::uint64_t> callbacks;
  std::optional<FileSpan> callbacks_span;
  bool callbacks_terminated = false;
  std::vector<std::string> notes;
};

TlsReading read_tls_directory(const Image& image);

}  // namespace twinlens
