/*
 * Builds one file's FileRecord. The path, size and PE flag are always set; header and structure
 * features are added only for a PE file whose headers were read whole. The digests then come from
 * a single front-to-back read. make_record fills the section list from the image before
 * read_contents runs, because read_contents writes each section's SHA-256 and entropy into
 * record.sections by table index. Each chunk feeds the whole-file digest and every section whose
 * raw data it overlaps. Sections sharing one span are digested once, and section bytes are capped
 * by kSectionBytesPerFileByte.
 */
#include "comparison/records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

#include "comparison/contents.h"
#include "comparison/field_meanings.h"
#include "comparison/structures.h"
#include "pe/crypto/digest.h"
#include "pe/crypto/signature_texts.h"
#include "pe/image/image.h"
#include "tables/texts/cell_text.h"

namespace twinlens::cli {
namespace {

// Shannon entropy in bits per byte from a byte histogram: the sum of -p·log2(p) over the non-zero
// counts, with p = count / total. A total of zero gives 0. Four bytes of one value give 0; 256
// bytes, one of each value, give 8.
double entropy_of(const std::array<std::uint64_t, 256>& counts, std::uint64_t total) {
  if (total == 0) return 0.0;
  double bits = 0.0;
  for (const std::uint64_t count : counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / static_cast<double>(total);
    bits -= p * std::log2(p);
  }
  return bits;
}

// A section's raw data being digested while the file is read past it.
struct SectionFeed {
  std::size_t section;  // its index in the table
  FileSpan span;        // what the file holds of it
  // Sections with the same span share the first one's figures.
  std::optional<std::size_t> same_as;
  std::unique_ptr<Digest> digest;
  std::array<std::uint64_t, 256> counts{};
};

// Digests the whole file and the sections' raw data in one pass.
bool read_contents(FileReader& file, std::uint64_t size, const Image* image, FileRecord& record,
                   std::string& trouble) {
  std::vector<SectionFeed> feeds;
  if (image) {
    // Bytes left for section digests; each digested section spends its span's size. A section
    // larger than what is left is dropped, but the loop goes on, so a smaller later one may still
    // fit. With a 100-byte file the budget is 200, and spans of 150, 150 and 30 bytes at different
    // offsets take the first, skip the second, then take 30.
    std::uint64_t budget = kSectionBytesPerFileByte * size;
    bool over_budget = false;
    for (std::size_t i = 0; i < image->sections().size(); ++i) {
      const FileSpan span = image->raw_data(i);
      SectionFeed feed{i, span, std::nullopt, nullptr, {}};
      for (const SectionFeed& earlier : feeds) {
        // Only a section digested itself is matched, so same_as always names one whose figures
        // will exist; a section dropped for the budget was never added to feeds.
        if (earlier.span == span && !earlier.same_as) {
          feed.same_as = earlier.section;
          break;
        }
      }
      if (!feed.same_as) {
        if (span.size > budget) {
          over_budget = true;
          continue;
        }
        budget -= span.size;
        feed.digest = std::make_unique<Digest>(DigestKind::Sha256);
      }
      feeds.push_back(std::move(feed));
    }
    if (over_budget) {
      record.notes.push_back("sections overlap so much that only the first " +
                             std::to_string(feeds.size()) + " were digested (at most " +
                             std::to_string(kSectionBytesPerFileByte) + " times the file's size)");
    }
  }
  // The feeds by where their raw data starts; each is fed while the chunks
  // pass over it and finished when they are past it.
  std::vector<SectionFeed*> by_start;
  // Only feeds with their own digest are walked. feeds is not resized after this, so these
  // pointers stay valid.
  for (SectionFeed& feed : feeds) {
    if (feed.digest) by_start.push_back(&feed);
  }
  std::stable_sort(
      by_start.begin(), by_start.end(),
      [](const SectionFeed* a, const SectionFeed* b) { return a->span.offset < b->span.offset; });
  // by_start[next_start] is the next feed the chunks have not reached yet; active holds those the
  // current chunk may overlap.
  std::size_t next_start = 0;
  std::vector<SectionFeed*> active;
  std::vector<std::optional<std::string>> section_digests(feeds.size());

  const ChunkBuffers chunks;
  std::uint8_t* const chunk = chunks.first();
  Digest whole(DigestKind::Sha256);
  std::uint64_t done = 0;
  while (done < size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size - done));
    const std::size_t got = file.read_at(static_cast<std::int64_t>(done), chunk, want);
    // A short read ends the record with the reason in trouble; nothing past this point is filled
    // in.
    if (got != want) {
      trouble = "the file ended at " + hex_offset(done + got) + " while it was read; it was " +
                hex_offset(size) + " bytes";
      return false;
    }
    whole.update(chunk, got);
    const std::uint64_t end = done + got;
    // Sorted by offset, so activation stops at the first feed starting at or past this chunk's
    // end.
    while (next_start < by_start.size() && by_start[next_start]->span.offset < end) {
      active.push_back(by_start[next_start++]);
    }
    for (SectionFeed* feed : active) {
      // The overlap of the chunk [done, end) with the span. For done 4096, end 8192 and a
      // 10000-byte span at 6000, 2192 bytes from chunk + 1904 are fed. A zero-size span gives from
      // == to and is skipped.
      const std::uint64_t from = std::max(done, feed->span.offset);
      const std::uint64_t to = std::min(end, feed->span.end());
      if (from >= to) continue;
      const std::uint8_t* bytes = chunk + (from - done);
      const auto count = static_cast<std::size_t>(to - from);
      feed->digest->update(bytes, count);
      for (std::size_t k = 0; k < count; ++k) ++feed->counts[bytes[k]];
    }
    // A feed whose span ends within this chunk is finished; one reaching further stays for the
    // next chunk.
    active.erase(std::remove_if(active.begin(), active.end(),
                                [end](const SectionFeed* feed) { return feed->span.end() <= end; }),
                 active.end());
    done = end;
  }
  record.sha256 = to_hex(whole.finish());

  std::vector<std::optional<std::pair<std::string, double>>> figures(
      image ? image->sections().size() : 0);
  for (SectionFeed& feed : feeds) {
    if (!feed.digest) continue;
    figures[feed.section] =
        std::make_pair(to_hex(feed.digest->finish()), entropy_of(feed.counts, feed.span.size));
  }
  for (const SectionFeed& feed : feeds) {
    // Runs after every digest is finished; sections dropped for the budget keep no figures.
    if (feed.same_as) figures[feed.section] = figures[*feed.same_as];
  }
  // For a file read without an image, figures is empty and no section is touched.
  for (std::size_t i = 0; i < record.sections.size() && i < figures.size(); ++i) {
    if (!figures[i]) continue;
    record.sections[i].sha256 = figures[i]->first;
    record.sections[i].entropy = figures[i]->second;
  }
  return true;
}

// Reinterprets a field as the unsigned type of its width, so a 16-bit field holding -1 becomes
// 0xFFFF.
template <class T>
auto unsigned_of(T value) {
  return static_cast<std::make_unsigned_t<T>>(value);
}

void add_headers(const FileReport& report, const Image& image, FileRecord& record) {
  const HeaderReading& reading = report.reading;
  const auto& file_header = reading.nt_headers.FileHeader;
  record.machine = unsigned_of(file_header.Machine);
  record.layout = report.layout();
  record.time_date_stamp = unsigned_of(file_header.TimeDateStamp);
  record.characteristics = unsigned_of(file_header.Characteristics);
  // The 64-bit optional header's subsystem when there is one, otherwise the 32-bit one.
  record.subsystem =
      unsigned_of(reading.nt_headers64 ? reading.nt_headers64->OptionalHeader.Subsystem
                                       : reading.nt_headers.OptionalHeader.Subsystem);
  for (const ImageSectionHeader& header : image.sections()) {
    SectionRecord section;
    const auto end = std::find(header.Name.begin(), header.Name.end(), std::uint8_t{0});
    section.name = printable_text(std::string(header.Name.begin(), end));
    section.virtual_address = unsigned_of(header.VirtualAddress);
    section.virtual_size = unsigned_of(header.VirtualSize);
    section.pointer_to_raw_data = unsigned_of(header.PointerToRawData);
    section.size_of_raw_data = unsigned_of(header.SizeOfRawData);
    // One record per section header, in table order, which read_contents indexes later.
    record.sections.push_back(std::move(section));
  }
}

// Keeps only the first version string table, the first debug entry holding a CodeView record, and
// the decoded signatures.
void add_structures(const Image& image, FileRecord& record) {
  const FileStructures structures = read_structures(image);
  record.rich_hash = structures.rich_hash;
  record.import_hash = structures.import_hash;
  if (!structures.version.string_tables.empty()) {
    const VersionStringTable& table = structures.version.string_tables.front();
    record.version_table = printable_text(table.key);
    for (const VersionString& string : table.strings) {
      record.version_strings[printable_text(string.key)] = printable_text(string.value);
    }
  }
  for (const DebugEntry& entry : structures.debug.entries) {
    if (!entry.codeview) continue;
    const CodeViewRecord& codeview = *entry.codeview;
    record.codeview_guid = codeview.format == CodeViewFormat::Rsds
                               ? codeview.guid_text
                               : hex_text(static_cast<std::int32_t>(codeview.signature));
    record.codeview_age = codeview.age;
    record.pdb_path = printable_text(codeview.pdb_path);
    break;
  }
  const SignaturesReading& signatures = structures.signatures;
  record.authenticode_sha256 = signatures.authenticode_sha256;
  for (const FileSignature& signature : signatures.signatures) {
    const SignatureSummary& summary = signature.summary;
    // An undecoded signature adds nothing, so signed_file stays false when none decodes; the
    // top-level signer comes from the first decoded one.
    if (!summary.decoded) continue;
    if (!record.signed_file) {
      record.signed_file = true;
      record.signer = printable_text(summary.signer.subject);
      record.signer_issuer = printable_text(summary.signer.issuer);
    }
    FileRecord::Signature entry;
    entry.signer = printable_text(summary.signer.subject);
    entry.signer_issuer = printable_text(summary.signer.issuer);
    entry.digest_algorithm = printable_text(digest_algorithm_name(summary.signer.digest_algorithm));
    entry.signing_time = summary.signer.signing_time;
    entry.time_source = time_source_text(summary.signer.time_source);
    entry.time_stamp_authority = printable_text(summary.signer.time_stamp_authority);
    entry.digest = digest_verdict_word(signature.digest);
    entry.signer_verified = summary.signer.check == SignerCheck::Verified;
    record.signatures.push_back(std::move(entry));
  }
  const std::vector<std::string> notes = structures.notes();
  record.notes.insert(record.notes.end(), notes.begin(), notes.end());
}

}  // namespace

// Fails only when the size can't be found or a read comes up short. For a non-PE file, or one
// whose headers weren't read whole, only the whole-file digest is made.
bool make_record(const FileReport& report, FileReader& file, FileRecord& record,
                 std::string& trouble) {
  record.path = report.path;
  const std::int64_t size = file.size();
  if (size < 0) {
    trouble = "its size could not be found";
    return false;
  }
  record.size = static_cast<std::uint64_t>(size);
  record.pe = is_pe_file(report.reading);
  record.trouble = report.trouble;
  record.notes = report.notes;
  if (!record.pe || !report.complete())
    return read_contents(file, record.size, nullptr, record, trouble);

  const Image image(file, report.reading);
  // Headers go first so that record.sections exists when read_contents writes the section figures.
  add_headers(report, image, record);
  add_structures(image, record);
  return read_contents(file, record.size, &image, record, trouble);
}

}  // namespace twinlens::cli
