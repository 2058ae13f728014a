// fuzz-seeds <folder>: writes every target's seed corpus to <folder>/<target>/seed-NNN, for
// scripts/fuzz to start libFuzzer from. Files already there are replaced.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fuzz/seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-seeds <folder>\n");
    return 2;
  }
  for (std::string_view target : FuzzTargetNames()) {
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / std::string(target);
    std::filesystem::create_directories(folder);
    const FuzzSeeds seeds = SeedsFor(target);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "seed-%03zu", i);
      std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
      if (!out) {
        std::fprintf(stderr, "fuzz-seeds: cannot write %s\n", (folder / name).c_str());
        return 1;
      }
    }
  }
  return 0;
}
