/*
 * Prepares the output directory of a seed program and writes files into it, ending the process
 * with a message on standard error when a step fails, so callers have no result to check.
 */
#include "fuzz_seed_writer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzzseed {

std::string seed_dir(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_DIRECTORY\n", argc > 0 ? argv[0] : "seeds");
    std::exit(2);
  }
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  // A directory that already exists leaves ec clear, so a second run goes on.
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", argv[1], ec.message().c_str());
    std::exit(1);
  }
  return argv[1];
}

void write_seed(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::string path = dir + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open shows here too, since writing to an unopened stream leaves it failed.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void write_seed(const std::string& dir, const std::string& name, const std::string& text) {
  write_seed(dir, name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace fuzzseed
