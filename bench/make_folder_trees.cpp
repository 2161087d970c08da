// Makes the pair of folder trees the folder benchmark compares: DIR/one and
// DIR/two, FILES files each (10,000 by default) in folders of 100, two
// levels deep:
//   - half of them real PE files, hard links to the files of REAL (Wine's
//     32-bit DLLs by default), each linked several times;
//   - 30 % PE32 files from the test builder, in varied shapes; every tenth
//     of those is 1 GiB long, sparse (--small: as long as its headers;
//     --large-mib N: N MiB);
//   - 20 % small text files, no PE files.
// Tree two is tree one again, hard-linked, but for 2 % of the built files,
// changed (another time stamp and stack size), 1 % of the files that only
// tree one has and as many that only tree two has.
//
// --copies makes tree two of files of its own instead of links, so that a
// comparison has to read both sides: the real files copied, the built and
// the text files written again (the large ones sparse again), and besides
// the changes above, of the real files 1 % changed in one byte in the
// middle of their largest section's raw data and 1 % rebuilt (another
// TimeDateStamp and the CheckSum that follows from it), and 1 % of all
// files, built ones but none of the large, rebuilt likewise.
//
// Usage: twinlens_make_folder_trees [--small] [--copies] [--large-mib N] DIR [FILES [REAL]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/pe_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;

using twinlens::test::Bytes;

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(static_cast<std::size_t>(fs::file_size(path)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return bytes;
}

// A link to `from` at `to`, or a copy where links cannot be made.
void link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_hard_link(from, to, error);
  if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::uint32_t get16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t get32(const Bytes& bytes, std::size_t at) {
  return get16(bytes, at) | get16(bytes, at + 2) << 16;
}

// Where the NT headers of a PE file start, or 0 when they do not lie
// within `bytes`.
std::size_t nt_headers_of(const Bytes& bytes) {
  using namespace twinlens::test;
  if (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return 0;
  const std::size_t nt = get32(bytes, kLfanewOffset);
  if (nt == 0 || nt > bytes.size() || bytes.size() - nt < kSectionTableOffset) return 0;
  return nt;
}

// The CheckSum a linker writes into a file of `size` bytes that begins with
// `bytes` (and is zeros after them): its 16-bit words summed, each carry
// folded back in, the CheckSum field itself left out, plus the size.
std::uint32_t pe_checksum(const Bytes& bytes, std::size_t checksum_at, std::uintmax_t size) {
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    if (at == checksum_at || at == checksum_at + 2) continue;
    sum += at + 1 < bytes.size() ? get16(bytes, at) : bytes[at];
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>((sum & 0xFFFF) + size);
}

// The same file linked again: another TimeDateStamp, and the CheckSum that
// follows from it.
void rebuild(Bytes& bytes, std::uintmax_t size) {
  using namespace twinlens::test;
  const std::size_t nt = nt_headers_of(bytes);
  if (nt == 0) return;
  put32(bytes, nt + kTimeDateStampOffset, get32(bytes, nt + kTimeDateStampOffset) + 7 * 86400);
  put32(bytes, nt + kCheckSumOffset, pe_checksum(bytes, nt + kCheckSumOffset, size));
}

// Changes the byte in the middle of the raw data of the file's largest
// section, as an edit of its code or data would; false if it has none.
bool change_section_byte(Bytes& bytes) {
  using namespace twinlens::test;
  const std::size_t nt = nt_headers_of(bytes);
  if (nt == 0) return false;
  const std::size_t count = get16(bytes, nt + kNumberOfSectionsOffset);
  const std::size_t table =
      nt + kOptionalHeaderOffset + get16(bytes, nt + kSizeOfOptionalHeaderOffset);
  std::size_t best_at = 0, best_size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t header = table + kSectionHeaderSize * i;
    if (header + kSectionHeaderSize > bytes.size()) break;
    const std::size_t size = get32(bytes, header + 16), at = get32(bytes, header + 20);
    if (at <= bytes.size() && size <= bytes.size() - at && size > best_size) {
      best_at = at;
      best_size = size;
    }
  }
  if (best_size == 0) return false;
  bytes[best_at + best_size / 2] ^= 0xFF;
  return true;
}

Bytes built_file(std::size_t n, bool changed) {
  twinlens::test::PeSpec spec;
  spec.time_date_stamp = 0x60000000u + static_cast<std::uint32_t>(n) * (changed ? 7u : 1u);
  // Between 1 and 8 sections, named as linkers name them.
  static const char* const kNames[] = {".text", ".rdata", ".data", ".pdata",
                                       ".rsrc", ".reloc", ".tls",  ".idata"};
  spec.sections.clear();
  const std::size_t count = 1 + n % 8;
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = static_cast<std::uint32_t>(0x1000 * (i + 1));
    spec.sections.push_back(
        {kNames[i], 0x800, at, 0x200, 0x400 + 0x200 * static_cast<std::uint32_t>(i), 0x40000040});
  }
  Bytes bytes = twinlens::test::make_pe32(spec);
  if (changed) {
    using namespace twinlens::test;
    put32(bytes, kNtHeadersAt + kOptionalHeaderOffset + 72, 0x400000);  // SizeOfStackReserve
  }
  return bytes;
}

std::string size_text(std::uintmax_t size) {
  return size % kGiB == 0 ? std::to_string(size / kGiB) + " GiB"
                          : std::to_string(size / kMiB) + " MiB";
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--small] [--copies] [--large-mib N] DIR [FILES [REAL]]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool small = false, copies = false;
  std::uintmax_t large_size = kGiB;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (std::strcmp(argv[arg], "--small") == 0) {
      small = true;
    } else if (std::strcmp(argv[arg], "--copies") == 0) {
      copies = true;
    } else if (std::strcmp(argv[arg], "--large-mib") == 0 && arg + 1 < argc) {
      large_size = std::strtoull(argv[++arg], nullptr, 10) * kMiB;
      if (large_size == 0) return usage(argv[0]);
    } else {
      return usage(argv[0]);
    }
  }
  if (arg >= argc) return usage(argv[0]);
  const fs::path root = argv[arg];
  const std::size_t files = arg + 1 < argc ? std::strtoul(argv[arg + 1], nullptr, 10) : 10000;
  const fs::path real_folder =
      arg + 2 < argc ? argv[arg + 2] : "/usr/lib/i386-linux-gnu/wine/i386-windows";

  std::vector<fs::path> real;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(real_folder, error)) {
    if (entry.is_regular_file()) real.push_back(entry.path());
  }
  std::sort(real.begin(), real.end());

  const fs::path one = root / "one", two = root / "two";
  fs::remove_all(one);
  fs::remove_all(two);
  std::size_t counts[6] = {};  // real, built, large, text, only one, only two
  std::size_t changed = 0;
  std::size_t real_changed = 0, real_rebuilt = 0, built_rebuilt = 0;  // with --copies
  for (std::size_t n = 0; n < files; ++n) {
    const fs::path folder =
        fs::path("group-" + std::to_string(n / 1000)) / ("folder-" + std::to_string(n / 100 % 10));
    fs::create_directories(one / folder);
    fs::create_directories(two / folder);
    const std::size_t kind = n % 10;  // 0-4 real, 5-7 built, 8-9 text
    const bool is_real = kind < 5 && !real.empty(), is_built = !is_real && kind < 8;
    bool large = false;
    std::string name;
    fs::path source;
    if (is_real) {
      source = real[n % real.size()];
      name = std::to_string(n) + "-" + source.filename().string();
      link_or_copy(source, one / folder / name);
      ++counts[0];
    } else if (is_built) {
      // Some built files have names in other scripts.
      name = std::to_string(n) + (n % 7 == 0 ? "-模块.dll" : n % 11 == 0 ? "-модуль.dll" : ".dll");
      write_file(one / folder / name, built_file(n, false));
      if (!small && n % 100 < 10) {
        fs::resize_file(one / folder / name, large_size);  // a hole: no disk space
        large = true;
        ++counts[2];
      }
      ++counts[1];
    } else {
      name = std::to_string(n) + ".txt";
      write_file(one / folder / name, Bytes(200 + n % 300, 'x'));
      ++counts[3];
    }
    const fs::path to = two / folder / name;
    if (n % 100 == 37) {
      ++counts[4];  // tree one only
    } else if (n % 50 == 6 && is_built) {
      write_file(to, built_file(n, true));
      if (large) fs::resize_file(to, large_size);
      ++changed;
    } else if (!copies) {
      link_or_copy(one / folder / name, to);
    } else if (is_real && (n % 200 == 1 || n % 200 == 103)) {
      Bytes bytes = read_file(source);
      if (n % 200 == 103) {
        rebuild(bytes, bytes.size());
        ++real_rebuilt;
      } else if (change_section_byte(bytes)) {
        ++real_changed;
      }
      write_file(to, bytes);
    } else if (is_real) {
      fs::copy_file(source, to, fs::copy_options::overwrite_existing);
    } else if (is_built) {
      // Written again rather than copied, so that the large ones stay sparse.
      Bytes bytes = built_file(n, false);
      if (n % 100 == 45) {
        rebuild(bytes, bytes.size());
        ++built_rebuilt;
      }
      write_file(to, bytes);
      if (large) fs::resize_file(to, large_size);
    } else {
      write_file(to, Bytes(200 + n % 300, 'x'));
    }
    if (n % 100 == 63) {
      write_file(two / folder / ("new-" + std::to_string(n) + ".dll"), built_file(n, false));
      ++counts[5];
    }
  }
  std::printf("%s: %zu files (%zu real PE files, %zu built, %zu of them %s sparse, %zu text)\n",
              one.c_str(), files, counts[0], counts[1], counts[2], size_text(large_size).c_str(),
              counts[3]);
  std::printf("%s: the same, but %zu built files changed, %zu files left out, %zu added\n",
              two.c_str(), changed, counts[4], counts[5]);
  if (copies) {
    std::printf(
        "%s: every file a copy of its own; %zu real files changed in one byte of a section, "
        "%zu real and %zu built files rebuilt (TimeDateStamp and CheckSum)\n",
        two.c_str(), real_changed, real_rebuilt, built_rebuilt);
  }
  return 0;
}
