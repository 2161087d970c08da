// libFuzzer target over the load config, TLS and CLR readers (load_config.h,
// tls_directory.h, clr_header.h): each input is a file, read as
// twinlens-diff reads it and, once its headers are whole, given to the three
// readers. Whatever the bytes, every span lies within the file, the fields
// read stay within the layout and what Size covers, the callbacks within
// their limit, the metadata version within its Length, every note is one
// line of printable text, and the reads are bounded in number and size. A
// broken rule aborts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "invariant.h"
#include "pe/header_reading.h"
#include "pe/image/clr_header.h"
#include "pe/image/image.h"
#include "pe/image/load_config.h"
#include "pe/image/tls_directory.h"
#include "support/memory_file.h"

namespace twinlens {
namespace {

using fuzz::check;

void check_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) {
    check(!note.empty(), "a note says something");
    check(std::all_of(note.begin(), note.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
          "a note is one line of printable ASCII");
  }
}

void check_load_config(const LoadConfigReading& r, const FileSpan& file) {
  check_notes(r.notes);
  if (!r.present) {
    check(r.fields_read == 0 && r.notes.empty(), "no load config, nothing read");
    return;
  }
  if (r.fields_read == 0) return;
  const std::size_t layout = r.pe32_plus ? kLoadConfig64Size : kLoadConfig32Size;
  check(file.contains(r.span) && r.span.size >= 4 && r.span.size <= layout,
        "the load config lies in the file, within its layout");
  check(r.fields_read <= 52, "at most the layout's fields");
  const std::uint32_t size = r.pe32_plus ? r.fields64.Size : r.fields32.Size;
  check(r.span.size <= std::max<std::uint64_t>(size, 4), "no byte read past what Size covers");
  if (r.time_date_stamp) {
    check(r.span.contains(*r.time_date_stamp) && r.time_date_stamp->size == 4,
          "TimeDateStamp lies in the load config");
  }
  check(r.guard_flag_names.size() <= 28, "a name a flag bit at most");
}

void check_tls(const TlsReading& r, const FileSpan& file) {
  check_notes(r.notes);
  check(r.callbacks.size() <= kMaxTlsCallbacks, "at most kMaxTlsCallbacks callbacks");
  if (r.span) {
    check(file.contains(*r.span) &&
              r.span->size == (r.pe32_plus ? kTlsDirectory64Size : kTlsDirectory32Size),
          "the TLS directory lies in the file");
  }
  if (r.callbacks_span) {
    check(r.span.has_value(), "callbacks come from a directory read");
    check(file.contains(*r.callbacks_span), "the callbacks lie in the file");
    const std::size_t entries = r.callbacks.size() + (r.callbacks_terminated ? 1 : 0);
    check(r.callbacks_span->size == entries * (r.pe32_plus ? 8 : 4),
          "the callbacks' span holds the callbacks");
  } else {
    check(r.callbacks.empty() && !r.callbacks_terminated, "no span, no callbacks");
  }
  check(std::none_of(r.callbacks.begin(), r.callbacks.end(),
                     [](std::uint64_t va) { return va == 0; }),
        "a callback is not the terminator");
}

void check_clr(const ClrReading& r, const FileSpan& file) {
  check_notes(r.notes);
  if (!r.header) {
    check(!r.metadata, "no header, no metadata");
    return;
  }
  check(file.contains(r.span) && r.span.size == kCor20HeaderSize,
        "the CLR header lies in the file");
  if (const auto& m = r.metadata) {
    check(file.contains(m->span) && m->span.size == kMetadataRootFixedSize,
          "the metadata root lies in the file");
    if (m->version_span) {
      check(m->signature == kMetadataSignature, "a version only behind BSJB");
      check(m->version_span->offset == m->span.end() && m->version_span->size == m->length &&
                m->length <= kMaxMetadataVersionLength && file.contains(*m->version_span),
            "the version lies behind the root, within its Length and the file");
      check(m->version && m->version->size() <= m->length, "the version within its Length");
      check(m->length <= r.header->MetaData.Size - kMetadataRootFixedSize,
            "the version within the metadata");
    } else {
      check(!m->version, "no span, no version");
    }
  }
}

}  // namespace
}  // namespace twinlens

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace twinlens;
  test::MemoryFile file(test::Bytes(data, data + size));
  const HeaderReading headers = read_headers(file, ReadingRules{false, true, true});
  if (headers.stop != ReadStop::Complete) return 0;
  const Image image(file, headers);
  const FileSpan whole{0, size};
  const std::size_t header_reads = file.asked.size();

  check_load_config(read_load_config(image), whole);
  check_tls(read_tls_directory(image), whole);
  check_clr(read_clr_header(image), whole);

  // The load config's Size and then its fields; the TLS directory and its
  // callbacks; the CLR header, its metadata root and its version.
  check(file.asked.size() - header_reads <= 2 + 2 + 3, "a bounded number of reads");
  check(std::all_of(
            file.asked.begin() + static_cast<std::ptrdiff_t>(header_reads), file.asked.end(),
            [](std::size_t count) {
              return count <= std::max<std::size_t>(kLoadConfig64Size, (kMaxTlsCallbacks + 1) * 8);
            }),
        "no read larger than the largest structure or callback array");
  return 0;
}
