// What the dump programs share: FILE... prints each file's records as one
// JSON line, --write-samples FOLDER writes the builder's files that carry
// what the real files lack.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "support/pe_builder.h"

namespace twinlens::test {

using Samples = std::vector<std::pair<std::string, Bytes>>;

inline int write_samples(const std::filesystem::path& folder, const Samples& samples) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : samples) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::cerr << "cannot write " << (folder / name).string() << "\n";
      return 1;
    }
  }
  return 0;
}

// `dump` gives a file's records as JSON; `samples` makes the builder's files.
template <class Dump, class MakeSamples>
int dump_main(int argc, char** argv, Dump dump, MakeSamples samples) {
  if (argc == 3 && std::string(argv[1]) == "--write-samples") {
    return write_samples(argv[2], samples());
  }
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " FILE... | --write-samples FOLDER\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) std::cout << dump(argv[i]).dump() << "\n";
  return 0;
}

}  // namespace twinlens::test
