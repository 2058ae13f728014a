// The replay driver of a fuzz target in the ordinary build trees (g++, and the sanitizer
// trees): runs the target's seeds in memory, then every file named or found in a folder
// named, once each, as libFuzzer would. A finding ends the process as it does under
// libFuzzer; otherwise the exit status is 0, and 2 for a path that cannot be read.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Exactly its size on the heap, so a read beyond the input is caught.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
  std::printf("ran %s (%zu bytes)\n", path.c_str(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const FuzzSeeds seeds = SeedsFor(FUZZ_TARGET_NAME);
  for (const std::vector<std::uint8_t>& seed : seeds) LLVMFuzzerTestOneInput(seed.data(), seed.size());
  std::printf("ran %zu seeds of %s\n", seeds.size(), FUZZ_TARGET_NAME);
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file() && entry.path().filename() != ".gitkeep") ok = RunFile(entry.path()) && ok;
      }
    } else {
      ok = RunFile(path) && ok;
    }
  }
  return ok ? 0 : 2;
}
