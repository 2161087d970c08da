/*
 * Maps RVAs to file bytes and serves reads that stay inside the file. The constructor fixes where
 * the headers end, and file_span_of_rva uses that bound before falling back to the section table;
 * read_rva and string_at_rva build on it. Reads of up to 64 KiB go through cached, a single window
 * of the file that is refilled from the requested offset whenever a request falls outside it;
 * larger reads go straight to the file. Since the cache is mutable state behind const methods, a
 * pointer from cached is valid only until the next call that may refill it.
 */
#include "pe/image/image.h"

#include <algorithm>
#include <cstring>

namespace twinlens {
namespace {

// Header fields are held as signed 32-bit values; this reads their bits as unsigned, so 0x80000000
// means 2,147,483,648 rather than a negative number.
std::uint32_t u32(std::int32_t value) {
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Image::Image(FileReader& file, const HeaderReading& headers)
    : file_(file), headers_(headers), file_size_(static_cast<std::uint64_t>(file.size())) {
  // Starts from SizeOfHeaders and lowers it to any section that begins earlier: SizeOfHeaders
  // 0x400 with a section at 0x200 gives 0x200. With no sections it stays SizeOfHeaders.
  headers_end_ = size_of_headers();
  for (const ImageSectionHeader& section : headers_.sections) {
    headers_end_ = std::min<std::uint64_t>(headers_end_, u32(section.VirtualAddress));
  }
}

std::uint32_t Image::size_of_headers() const {
  return pe32_plus() ? u32(headers_.nt_headers64->OptionalHeader.SizeOfHeaders)
                     : u32(headers_.nt_headers.OptionalHeader.SizeOfHeaders);
}

std::uint32_t Image::file_alignment() const {
  return pe32_plus() ? u32(headers_.nt_headers64->OptionalHeader.FileAlignment)
                     : u32(headers_.nt_headers.OptionalHeader.FileAlignment);
}

std::optional<DirectoryEntry> Image::directory(int index) const {
  // An index beyond the entries the headers hold yields nothing, just as a negative one does.
  if (index < 0 || static_cast<std::size_t>(index) >= headers_.directory_entries) return {};
  const ImageDataDirectory& entry =
      pe32_plus()
          ? headers_.nt_headers64->OptionalHeader.DataDirectory[static_cast<std::size_t>(index)]
          : headers_.nt_headers.OptionalHeader.DataDirectory[static_cast<std::size_t>(index)];
  const DirectoryEntry found{u32(entry.VirtualAddress), u32(entry.Size)};
  // Only an entry whose RVA and size are both 0 counts as absent; an RVA of 0 with a nonzero size
  // is still returned.
  if (found.rva == 0 && found.size == 0) return {};
  return found;
}

const std::uint8_t* Image::cached(std::uint64_t offset, std::size_t count) const {
  // Written as a subtraction so that offset + count cannot overflow; offset is already known to be
  // at most file_size_.
  if (count > kImageCacheSize || offset > file_size_ || count > file_size_ - offset) return nullptr;
  // The window is refilled whenever the request is not wholly inside it, and the new window starts
  // at the requested offset, so reads that move forward keep hitting it.
  if (offset < cache_offset_ || offset + count > cache_offset_ + cache_.size()) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kImageCacheSize, file_size_ - offset));
    cache_.resize(size);
    const std::size_t got = file_.read_at(static_cast<std::int64_t>(offset), cache_.data(), size);
    // Shrinking to what was actually read keeps the next containment test from trusting bytes the
    // file never supplied.
    cache_.resize(got);
    cache_offset_ = offset;
    if (got < count) return nullptr;
  }
  return cache_.data() + (offset - cache_offset_);
}

bool Image::read(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) const {
  out.clear();
  // Rejected before anything is read: more than kMaxStructureRead, or any range that ends past the
  // file.
  if (count > kMaxStructureRead || offset > file_size_ || count > file_size_ - offset) return false;
  if (count == 0) return true;
  // Small reads are copied from the cache; larger ones bypass it and leave the window untouched.
  if (count <= kImageCacheSize) {
    const std::uint8_t* bytes = cached(offset, count);
    if (!bytes) return false;
    out.assign(bytes, bytes + count);
    return true;
  }
  out.resize(count);
  const std::size_t got = file_.read_at(static_cast<std::int64_t>(offset), out.data(), count);
  if (got != count) {
    out.clear();
    return false;
  }
  return true;
}

FileSpan Image::raw_data(std::size_t section) const {
  const ImageSectionHeader& header = headers_.sections.at(section);
  const std::uint64_t offset = u32(header.PointerToRawData);
  const std::uint64_t size = u32(header.SizeOfRawData);
  // Raw data that starts at or past the file's end yields a span of size 0, so neither contains()
  // nor the RVA mapping finds bytes there.
  if (offset >= file_size_) return {offset, 0};
  return {offset, std::min(size, file_size_ - offset)};
}

std::optional<std::size_t> Image::section_of_rva(std::uint32_t rva) const {
  for (std::size_t i = 0; i < headers_.sections.size(); ++i) {
    const ImageSectionHeader& header = headers_.sections[i];
    const std::uint64_t start = u32(header.VirtualAddress);
    // The larger of the two sizes is used, so a section whose VirtualSize is 0 still maps its raw
    // data.
    const std::uint64_t size =
        std::max<std::uint64_t>(u32(header.VirtualSize), u32(header.SizeOfRawData));
    // The first section in table order that holds the RVA wins; the test subtracts rather than
    // adding so start + size cannot wrap.
    if (rva >= start && rva - start < size) return i;
  }
  return {};
}

std::optional<std::size_t> Image::section_of_offset(std::uint64_t offset) const {
  for (std::size_t i = 0; i < headers_.sections.size(); ++i) {
    if (raw_data(i).contains(offset)) return i;
  }
  return {};
}

std::optional<FileSpan> Image::file_span_of_rva(std::uint32_t rva) const {
  // Below headers_end_ an RVA is its own file offset, clipped to the file: with headers_end_ 0x400
  // and a file of 0x300 bytes, RVA 0x350 maps to nothing.
  if (rva < headers_end_) {
    const std::uint64_t end = std::min<std::uint64_t>(headers_end_, file_size_);
    if (rva >= end) return {};
    return FileSpan{rva, end - rva};
  }
  const std::optional<std::size_t> section = section_of_rva(rva);
  if (!section) return {};
  const std::uint64_t into = rva - std::uint64_t{u32(headers_.sections[*section].VirtualAddress)};
  const FileSpan data = raw_data(*section);
  // An RVA inside the section's virtual size but past its raw data falls in loader-made zeros and
  // is not in the file.
  if (into >= data.size) return {};
  return FileSpan{data.offset + into, data.size - into};
}

bool Image::read_rva(std::uint32_t rva, std::size_t count, std::vector<std::uint8_t>& out) const {
  out.clear();
  const std::optional<FileSpan> span = file_span_of_rva(rva);
  // The count must fit inside this one span, so a read never runs from one section's data into
  // whatever bytes follow it in the file.
  if (!span || count > span->size) return false;
  return read(span->offset, count, out);
}

std::optional<std::string> Image::string_at_rva(std::uint32_t rva, std::size_t limit) const {
  const std::optional<FileSpan> span = file_span_of_rva(rva);
  if (!span) return {};
  // One byte beyond `limit` is read so that a string of exactly `limit` bytes still finds its
  // terminator.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(span->size, std::uint64_t{limit} + 1));
  // Looked for in the cache, without copying what follows the terminator.
  if (const std::uint8_t* bytes = cached(span->offset, count)) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes, 0, count));
    if (!end) return {};
    return std::string(bytes, end);
  }
  std::vector<std::uint8_t> bytes;
  // Reached when cached returns nullptr; this read fails in turn if the file does not hold all
  // `count` bytes.
  if (!read(span->offset, count, bytes)) return {};
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  if (end == bytes.end()) return {};
  return std::string(bytes.begin(), end);
}

}  // namespace twinlens
