/*
 * Maps rebuild noise kinds to their texts and header row names to noise kinds. One three-row table
 * decides which rows are noise: noise_of_row searches it, and reproducible_ignored_rows builds a
 * set of its names once, so the two agree.
 */
#include "comparison/noise.h"

#include "pe/pe_records.h"

namespace twinlens::cli {
namespace {

struct NoiseRow {
  const char* name;
  Noise noise;
};

// The certificate entry's name is taken from the data directory names, so it matches that table's
// row.
constexpr NoiseRow kNoiseRows[] = {
    {"TimeDateStamp", Noise::TimeDateStamp},
    {"CheckSum", Noise::CheckSum},
    {kDataDirectoryNames[kCertificateDirectory], Noise::Signature},
};

}  // namespace

const NoiseInfo& noise_info(Noise noise) {
  // Indexed by the enum's value, so entries keep Noise's order: CheckSum, value 2, reads the third
  // entry, and None's entry is empty.
  static const NoiseInfo kInfo[kNoiseKinds] = {
      {"", "", ""},
      {"TimeDateStamp (file header)", "the time of the link",
       "link with /Brepro (MSVC), or --no-insert-timestamp or SOURCE_DATE_EPOCH (GNU ld)"},
      {"CheckSum", "a checksum of the whole file, which follows every other change", ""},
      {"Debug entries' TimeDateStamp", "the time of the link, again in each debug entry",
       "link with /Brepro (MSVC)"},
      {"REPRO hash", "a hash of the build's inputs, which follows every other change", ""},
      {"Export directory TimeDateStamp", "the time of the link", "link with /Brepro (MSVC)"},
      {"Resource directory TimeDateStamp", "the time the resources were compiled",
       "link with /Brepro (MSVC)"},
      {"CodeView GUID and age", "a new identity for the PDB at every link",
       "link with /Brepro (MSVC), which derives it from the build's contents"},
      {"Signature", "the signature is added after the build, and differs at every signing",
       "compare the unsigned files, or read the signatures' own rows"},
  };
  return kInfo[static_cast<std::size_t>(noise)];
}

Noise noise_of_row(std::string_view name) {
  for (const NoiseRow& row : kNoiseRows) {
    // Exact, case-sensitive match.
    if (name == row.name) return row.noise;
  }
  return Noise::None;
}

const std::set<std::string>& reproducible_ignored_rows() {
  static const std::set<std::string> rows = [] {
    std::set<std::string> names;
    for (const NoiseRow& row : kNoiseRows) names.insert(row.name);
    return names;
  }();
  return rows;
}

}  // namespace twinlens::cli
