// One file as a record of the features analysts query collections by: its
// size and SHA-256, its headers' identity (machine, layout, time stamp,
// subsystem), the import hash and the Rich header's, the CodeView record,
// the signer, the version strings, and per section its sizes, SHA-256 and
// entropy. `--show --records` prints one a line (JSON Lines or CSV), for a
// query tool to load.
//
// The file is read once, from start to end in chunks, whatever its size:
// the whole file's digest and each section's are fed from the same chunk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "comparison/file_report.h"
#include "pe/file_reader.h"

namespace twinlens::cli {

// Sections whose raw data overlaps are each digested on their own; the
// bytes digested for sections stop at this many times the file's size (a
// file whose 65,535 sections each span it whole would otherwise be read
// 65,535 times), and the sections past it are left without a digest.
inline constexpr std::uint64_t kSectionBytesPerFileByte = 2;

struct SectionRecord {
  std::string name;  // up to its first zero byte, printable
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t pointer_to_raw_data = 0;
  std::uint32_t size_of_raw_data = 0;
  // Of what the file holds of the raw data; nothing when it was left out
  // (see kSectionBytesPerFileByte).
  std::optional<std::string> sha256;
  // Shannon entropy of those bytes, in bits a byte (0 to 8).
  std::optional<double> entropy;
};

struct FileRecord {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool pe = false;  // an MZ header and the PE signature where it points
  // Why the headers were not read whole ("not a PE file: ..."); empty when
  // they were.
  std::string trouble;

  // The rest only for a PE file read whole.
  std::uint16_t machine = 0;
  const char* layout = "";  // "PE32" or "PE32+"
  std::uint32_t time_date_stamp = 0;
  std::uint16_t subsystem = 0;
  std::uint16_t characteristics = 0;
  std::string import_hash;                   // empty without imports
  std::string rich_hash;                     // empty without a Rich header
  std::optional<std::string> codeview_guid;  // RSDS GUID, or NB10 signature as 8 hex digits
  std::optional<std::uint32_t> codeview_age;
  std::optional<std::string> pdb_path;
  bool signed_file = false;  // a PKCS#7 signature in the certificate table, decoded
  std::string signer;        // the first signature's signer's subject
  std::string signer_issuer;
  // The Authenticode digest (SHA-256): equal for a signed file and its
  // unsigned build. Empty when it could not be read.
  std::string authenticode_sha256;
  struct Signature {
    std::string signer;
    std::string signer_issuer;
    std::string digest_algorithm;             // "SHA-256"
    std::optional<std::string> signing_time;  // "2023-11-14 22:13:20 UTC"
    std::string time_source;                  // "RFC 3161 time stamp", ...
    std::string time_stamp_authority;
    std::string digest;            // "matches", "does-not-match", "not-checked"
    bool signer_verified = false;  // the signer's signature holds (integrity, not trust)
  };
  std::vector<Signature> signatures;  // every one, nested ones included
  // The version resource's first string table: its key ("040904B0") and
  // its strings.
  std::string version_table;
  std::map<std::string, std::string> version_strings;
  std::vector<SectionRecord> sections;
  std::vector<std::string> notes;  // what the readers had to say
};

// Reads `file`, whose headers `report` holds, to its end. False with the
// reason when a read fails (the file shrank or went away meanwhile).
bool make_record(const FileReport& report, FileReader& file, FileRecord& record,
                 std::string& trouble);

}  // namespace twinlens::cli
