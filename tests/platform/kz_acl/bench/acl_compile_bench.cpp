// acl_compile_bench: the time the ACL library takes to load (parse and
// compile) a text ACL file of many user entries, written in sorted, reverse
// sorted and shuffled order, and each time against the fastest. A program run
// by hand, not a test.
//
//   acl_compile_bench [--entries N] [--runs R]    (defaults 1000000 and 3)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/kz_acl/acl_edit.h"
#include "platform/kz_acl/acl_file.h"

namespace {

namespace fs = std::filesystem;

// The best of `runs` loads of `path`, in seconds; negative when a load fails.
double load_seconds(const std::string& path, int runs) {
  double best = -1;
  for (int r = 0; r < runs; ++r) {
    sec_buffer_s acl{};
    auto t0 = std::chrono::steady_clock::now();
    int rc = sec_read_acl_file(path.c_str(), nullptr, nullptr, SEC_ACL_F_TEXT, &acl, nullptr);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sec_release_acl(&acl);
    if (rc != 0) {
      std::fprintf(stderr, "loading %s failed with %d\n", path.c_str(), rc);
      return -1;
    }
    if (best < 0 || s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  long entries = 1000000;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0) entries = std::atol(argv[i + 1]);
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  if (entries < 1 || runs < 1) {
    std::fprintf(stderr, "usage: %s [--entries N] [--runs R]\n", argv[0]);
    return 2;
  }
  std::string t = (fs::temp_directory_path() / "acl-bench-XXXXXX").string();
  if (!::mkdtemp(t.data())) return 1;
  fs::path dir = t;
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(entries));
  for (long i = 0; i < entries; ++i) names.push_back("user" + std::to_string(10000000 + i) + "@node" + std::to_string(i % 64));
  std::sort(names.begin(), names.end());
  struct Order {
    const char* name;
    std::vector<std::string> lines;
  } orders[3] = {{"sorted", names}, {"reverse-sorted", {names.rbegin(), names.rend()}}, {"shuffled", names}};
  std::mt19937 rng(41);
  std::shuffle(orders[2].lines.begin(), orders[2].lines.end(), rng);
  double secs[3];
  for (int o = 0; o < 3; ++o) {
    std::string path = (dir / (std::string(orders[o].name) + ".acl")).string();
    {
      std::ofstream out(path);
      for (const std::string& n : orders[o].lines) out << "u unix " << n << " rw\n";
    }
    secs[o] = load_seconds(path, runs);
    fs::remove(path);
    if (secs[o] < 0) {
      fs::remove_all(dir);
      return 1;
    }
  }
  double fastest = std::min({secs[0], secs[1], secs[2]});
  std::printf("%ld entries, best of %d loads:\n", entries, runs);
  for (int o = 0; o < 3; ++o)
    std::printf("  %-15s %8.3f s  %5.2f x the fastest\n", orders[o].name, secs[o], secs[o] / fastest);
  fs::remove_all(dir);
  return 0;
}
