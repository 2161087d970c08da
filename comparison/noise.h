// What counts as a difference between two files: rebuild noise, what it
// is, why it differs and what removes it, decided here once for the
// header rows, the structures' fields and the bytes alike; and the rows the
// options leave out.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace twinlens::cli {

// What honest rebuilds of one source differ in, and nothing else does: the
// bytes --reproducible leaves out, each kind with why it differs and what
// makes a build stop differing in it.
enum class Noise {
  None,
  TimeDateStamp,          // the file header's
  CheckSum,               // the optional header's
  DebugTimeDateStamp,     // each debug directory entry's
  ReproHash,              // the REPRO debug entry's hash
  ExportTimeDateStamp,    // the export directory's
  ResourceTimeDateStamp,  // the resource directory's
  CodeViewIdentity,       // the CodeView record's GUID and age
  Signature,              // the certificate directory entry, table and padding
};
inline constexpr std::size_t kNoiseKinds = 9;

struct NoiseInfo {
  const char* what;    // "TimeDateStamp (file header)"
  const char* why;     // "the time of the link"
  const char* remedy;  // the build option that removes it, or ""
};
const NoiseInfo& noise_info(Noise noise);

// The header rows that are rebuild noise, by their names (the file
// header's TimeDateStamp, the optional header's CheckSum, the certificate
// directory entry); Noise::None for every other row.
Noise noise_of_row(std::string_view name);

// What --reproducible ignores: the rows that are rebuild noise, and with the
// certificate directory entry the structures it points to.
const std::set<std::string>& reproducible_ignored_rows();

struct ContentOptions {
  bool sections_by_name = false;
  // Row names whose bytes do not count: a header field's, or a directory
  // entry's, which also covers the structure the entry points to.
  std::set<std::string> ignored;
  // Rebuild noise does not count either.
  bool reproducible = false;

  // Whether bytes or a field that are `noise` are left out of what counts.
  bool ignores(Noise noise) const { return reproducible && noise != Noise::None; }
};

}  // namespace twinlens::cli
