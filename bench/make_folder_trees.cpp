// Makes the pair of folder trees the folder benchmark compares: DIR/one and
// DIR/two, FILES files each (10,000 by default) in folders of 100, two
// levels deep:
//   - half of them real PE files, hard links to the files of REAL (Wine's
//     32-bit DLLs by default), each linked several times;
//   - 30 % PE32 files from the test builder, in varied shapes; every tenth
//     of those is 1 GiB long, sparse (--small: as long as its headers);
//   - 20 % small text files, no PE files.
// Tree two is tree one again, hard-linked, but for 2 % of the built files,
// changed (another time stamp and stack size), 1 % of the files that only
// tree one has and as many that only tree two has.
//
// Usage: twinlens_make_folder_trees [--small] DIR [FILES [REAL]]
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

constexpr std::uintmax_t kLargeSize = std::uintmax_t{1} << 30;

void write_file(const fs::path& path, const twinlens::test::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// A link to `from` at `to`, or a copy where links cannot be made.
void link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_hard_link(from, to, error);
  if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

twinlens::test::Bytes built_file(std::size_t n, bool changed) {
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
  twinlens::test::Bytes bytes = twinlens::test::make_pe32(spec);
  if (changed) {
    using namespace twinlens::test;
    put32(bytes, kNtHeadersAt + kOptionalHeaderOffset + 72, 0x400000);  // SizeOfStackReserve
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  bool small = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--small") == 0) {
    small = true;
    ++arg;
  }
  if (arg >= argc) {
    std::fprintf(stderr, "usage: %s [--small] DIR [FILES [REAL]]\n", argv[0]);
    return 2;
  }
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
  for (std::size_t n = 0; n < files; ++n) {
    const fs::path folder =
        fs::path("group-" + std::to_string(n / 1000)) / ("folder-" + std::to_string(n / 100 % 10));
    fs::create_directories(one / folder);
    fs::create_directories(two / folder);
    const std::size_t kind = n % 10;  // 0-4 real, 5-7 built, 8-9 text
    std::string name;
    fs::path source;
    if (kind < 5 && !real.empty()) {
      source = real[n % real.size()];
      name = std::to_string(n) + "-" + source.filename().string();
      link_or_copy(source, one / folder / name);
      ++counts[0];
    } else if (kind < 8) {
      // Some built files have names in other scripts.
      name = std::to_string(n) + (n % 7 == 0 ? "-模块.dll" : n % 11 == 0 ? "-модуль.dll" : ".dll");
      write_file(one / folder / name, built_file(n, false));
      if (!small && n % 100 < 10) {
        fs::resize_file(one / folder / name, kLargeSize);  // a hole: no disk space
        ++counts[2];
      }
      ++counts[1];
    } else {
      name = std::to_string(n) + ".txt";
      write_file(one / folder / name, twinlens::test::Bytes(200 + n % 300, 'x'));
      ++counts[3];
    }
    if (n % 100 == 37) {
      ++counts[4];  // tree one only
    } else if (n % 50 == 6 && kind >= 5 && kind < 8) {
      twinlens::test::Bytes bytes = built_file(n, true);
      write_file(two / folder / name, bytes);
      if (fs::file_size(one / folder / name) == kLargeSize) {
        fs::resize_file(two / folder / name, kLargeSize);
      }
      ++changed;
    } else {
      link_or_copy(one / folder / name, two / folder / name);
    }
    if (n % 100 == 63) {
      write_file(two / folder / ("new-" + std::to_string(n) + ".dll"), built_file(n, false));
      ++counts[5];
    }
  }
  std::printf("%s: %zu files (%zu real PE files, %zu built, %zu of them 1 GiB sparse, %zu text)\n",
              one.c_str(), files, counts[0], counts[1], counts[2], counts[3]);
  std::printf("%s: the same, but %zu built files changed, %zu files left out, %zu added\n",
              two.c_str(), changed, counts[4], counts[5]);
  return 0;
}
