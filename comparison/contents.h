// Two files compared byte for byte, region by region, so that every byte of
// both is accounted for: a pair whose headers agree but whose code does not
// differs, and the comparison says where and in what.
//
// Memory stays bounded whatever the files' sizes: the bytes are read in
// chunks of kChunkSize, into two chunks lent to each reading (see
// ChunkBuffers), and only the first kMaxRanges differing ranges of a region
// are kept (all differing bytes are counted).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "comparison/noise.h"
#include "pe/file_reader.h"
#include "pe/header_reading.h"
#include "pe/image/image.h"
#include "pe/image/regions.h"

namespace twinlens::cli {

// Two chunks, one a file, stay in the processor's cache while they are
// compared.
inline constexpr std::size_t kChunkSize = 256 * 1024;

// Two chunks of kChunkSize bytes, lent to one reading of files at a time and
// then kept for the next: a folder comparison makes thousands a second. The
// spare ones are the process's, freed at exit, not each thread's own: an
// object a thread keeps is destroyed when the thread ends, which the 32-bit
// Windows build's runtime did after freeing that thread's storage (a crash
// at exit, once in about twenty folder comparisons).
class ChunkBuffers {
 public:
  ChunkBuffers();
  ~ChunkBuffers();
  ChunkBuffers(const ChunkBuffers&) = delete;
  ChunkBuffers& operator=(const ChunkBuffers&) = delete;

  std::uint8_t* first() const { return bytes_.get(); }
  std::uint8_t* second() const { return bytes_.get() + kChunkSize; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};
inline constexpr std::size_t kMaxRanges = 16;
// Differing bytes closer than this are one range.
inline constexpr std::uint64_t kRangeGap = 16;

// A run of differing bytes (and the equal bytes between them, fewer than
// kRangeGap at a time) in a pair of regions.
struct DifferingRange {
  // Where the range starts in each file; nothing in a file whose region
  // ends before it (bytes of one file only).
  std::array<std::optional<std::uint64_t>, 2> offsets;
  std::uint64_t length = 0;
  // The RVA of its first byte, for a range in a section (file 1's, or file
  // 2's where file 1 has no such bytes).
  std::optional<std::uint32_t> rva;
  // The innermost structure its first byte lies in: a header field
  // ("CheckSum"), a section header, a directory's data ("Import
  // directory"), the certificate table; or the region's own name.
  std::string in;
  bool ignored = false;       // every differing byte of it lies in what the options ignore
  Noise noise = Noise::None;  // the rebuild noise it lies in
};

struct RegionComparison {
  RegionKind kind = RegionKind::DosHeader;
  std::size_t section = 0;  // Section: file 1's index (file 2's where file 1 has none)
  std::size_t part = 0;
  std::string name;  // "Section 1 (.text)", "DOS stub", "Overlay"
  // Per file: where the region lies; nothing where the file has no such region.
  std::array<std::optional<FileSpan>, 2> spans;
  // Per file, for a region with a difference: the SHA-256 of its bytes.
  std::array<std::string, 2> sha256;
  std::uint64_t differing_bytes = 0;   // bytes of one file only included
  std::uint64_t ignored_bytes = 0;     // of them, in what the options ignore
  std::vector<DifferingRange> ranges;  // the first kMaxRanges
  std::uint64_t ranges_left_out = 0;

  bool any_difference() const { return differing_bytes > 0; }
  bool counts() const { return differing_bytes > ignored_bytes; }
};

struct ContentComparison {
  std::vector<RegionComparison> regions;  // every region of both files, paired
  // Differing bytes in each kind of rebuild noise, by Noise.
  std::array<std::uint64_t, kNoiseKinds> noise_bytes{};
  // Whether rebuild noise is left out of what counts (--reproducible).
  bool noise_ignored = false;
  // How many signatures each file carries, where their structures were read:
  // said beside the signature's noise.
  std::array<std::optional<std::size_t>, 2> signatures;
  // Per file: signed, with a signature whose digest does not match it.
  std::array<bool, 2> digest_mismatch{};
  // Why the comparison could not be made (a file that changed while it was
  // read); empty when it was.
  std::string trouble;

  std::uint64_t counted_bytes() const;  // differing bytes that count
  std::uint64_t ignored_bytes() const;
  std::uint64_t differing_bytes() const;  // all of them, counted or not
  std::uint64_t noise_total() const;
  std::size_t counted_regions() const;
  // Whether some bytes differ and every one of them is rebuild noise.
  bool only_noise() const { return differing_bytes() > 0 && noise_total() == differing_bytes(); }
};

struct FileStructures;

// Compares two files whose headers were read complete with the command's
// rules, and whose structures were read (nullptr: not read). Reads each file
// once more in full, and the regions that differ a second time for their
// digests.
// With `known_equal`, the caller found that many bytes from the start equal
// in both files (see equal_prefix): a region at the same offset in both is
// read only from the first byte past them, and two files equal to their ends
// are listed and not read again.
ContentComparison compare_contents(const Image& one, const FileStructures* one_structures,
                                   const Image& two, const FileStructures* two_structures,
                                   const ContentOptions& options, std::uint64_t known_equal = 0);

// Two files told apart by their first differing byte, `at` (nothing where
// their sizes differ and no byte was read): one region, the whole files,
// whose one differing byte counts. For a verdict that needs nothing more
// (--brief); where else and how much they differ is not known.
ContentComparison first_difference(const Image& one, const Image& two,
                                   std::optional<std::uint64_t> at);

// How many bytes from the start two files of `size` bytes each hold the
// same, read in chunks as far as the first that differs: `size` when every
// byte is. A read that fails ends the count there (the comparison that
// follows reads again, and says why).
std::uint64_t equal_prefix(FileReader& one, FileReader& two, std::uint64_t size);

}  // namespace twinlens::cli
