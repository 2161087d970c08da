/*
 * Computes a PE file's Authenticode digest by reading the file once, front to back, in 256 KiB
 * pieces and feeding each piece to every requested digest. The spans that authenticode_exclusions
 * lists are skipped: the optional header's CheckSum, the certificate directory entry when the
 * header counts one, and the certificate table clamped to the file. A file without a table is then
 * padded with zeros to the certificate alignment.
 */
#include "pe/signing/authenticode.h"

#include <algorithm>
#include <memory>

#include "pe/image/certificate_table.h"
#include "pe/pe_records.h"

namespace twinlens {
namespace {

// The file is digested in pieces of this size.
constexpr std::size_t kPieceSize = 256 * 1024;

constexpr std::uint64_t kCheckSumInOptionalHeader = 64;
// The data directories' start in each optional header.
constexpr std::uint64_t kDirectoriesInPe32 = 96;
constexpr std::uint64_t kDirectoriesInPe32Plus = 112;
constexpr std::uint64_t kDirectoryEntrySize = 8;

}  // namespace

std::vector<FileSpan> authenticode_exclusions(const Image& image) {
  const HeaderReading& headers = image.headers();
  // The optional header follows the 4-byte signature and the 20-byte file header; with NT headers
  // at 0x80 it starts at 0x98, CheckSum is at 0xD8 and, in PE32, entry 4 of the 8-byte directories
  // is at 0x118.
  const auto optional_at = static_cast<std::uint64_t>(headers.nt_headers_offset) + 4 + 20;
  std::vector<FileSpan> parts = {{optional_at + kCheckSumInOptionalHeader, 4}};
  // The certificate entry is left out only when the header counts more than four entries.
  if (headers.directory_entries > kCertificateDirectory) {
    const std::uint64_t directories =
        optional_at + (image.pe32_plus() ? kDirectoriesInPe32Plus : kDirectoriesInPe32);
    parts.push_back(
        {directories + kDirectoryEntrySize * kCertificateDirectory, kDirectoryEntrySize});
  }
  if (const std::optional<DirectoryEntry> table = image.directory(kCertificateDirectory)) {
    // Its "RVA" is a file offset; only what the file holds of it.
    const std::uint64_t start = std::min<std::uint64_t>(table->rva, image.file_size());
    const std::uint64_t end = std::min<std::uint64_t>(start + table->size, image.file_size());
    if (end > start) parts.push_back({start, end - start});
  }
  // Sorted so that the digest loop can walk the file once, in order.
  std::sort(parts.begin(), parts.end(),
            [](const FileSpan& a, const FileSpan& b) { return a.offset < b.offset; });
  return parts;
}

std::optional<std::vector<std::vector<std::uint8_t>>> authenticode_digests(
    const Image& image, const std::vector<DigestKind>& kinds) {
  std::vector<Digest> digests;
  digests.reserve(kinds.size());
  for (DigestKind kind : kinds) digests.emplace_back(kind);
  const auto add = [&digests](const std::uint8_t* bytes, std::size_t count) {
    for (Digest& digest : digests) digest.update(bytes, count);
  };

  const std::uint64_t size = image.file_size();
  const std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[kPieceSize]);
  std::uint64_t at = 0;
  // Digests from the shared `at` up to `end`, clamped to the file size; any short read fails the
  // whole digest.
  const auto digest_up_to = [&](std::uint64_t end) {
    end = std::min(end, size);
    while (at < end) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, end - at));
      if (image.file().read_at(static_cast<std::int64_t>(at), piece.get(), count) != count) {
        return false;
      }
      add(piece.get(), count);
      at += count;
    }
    return true;
  };
  for (const FileSpan& part : authenticode_exclusions(image)) {
    if (!digest_up_to(part.offset)) return std::nullopt;
    // Jumps past the span; the max keeps `at` from moving back when spans overlap.
    at = std::max(at, std::min(part.end(), size));
  }
  if (!digest_up_to(size)) return std::nullopt;
  // With an alignment of 8, a 1,003-byte file without a table gets 5 zero bytes, as if it were
  // 1,008 bytes long.
  if (!image.directory(kCertificateDirectory) && size % kCertificateAlignment != 0) {
    const std::uint8_t zeros[kCertificateAlignment] = {};
    add(zeros, static_cast<std::size_t>(kCertificateAlignment - size % kCertificateAlignment));
  }
  std::vector<std::vector<std::uint8_t>> results;
  results.reserve(digests.size());
  // Finished in the order of `kinds`, so result i is the digest in kinds[i].
  for (Digest& digest : digests) results.push_back(digest.finish());
  return results;
}

}  // namespace twinlens
