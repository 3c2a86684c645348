// Files that other programs read are replaced whole: writers of one file on
// several threads at once (the node tables from a fetch and from a commit,
// the security node file from two changes) each put a complete file in place
// and none fails, a reader never sees a mixture, and no temporary file
// stays behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domainmgrd/base/file_utils.h"

namespace {

namespace fs = std::filesystem;

TEST(FileReplace, ConcurrentWritersOfOneFileEachPutAWholeFileInPlace) {
  char t[] = "/tmp/dmg_replace_XXXXXX";
  ASSERT_NE(::mkdtemp(t), nullptr);
  const fs::path dir = t;
  const std::string path = (dir / "dizur.nodeinfo").string();
  constexpr std::size_t kSize = 256 * 1024;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (char letter : {'a', 'b', 'c'})
    writers.emplace_back([&, letter] {
      const std::string text(kSize, letter);
      for (int i = 0; i < 40; ++i) try {
          dmg::write_file_replace(path, text, 0644);
        } catch (const std::exception&) {
          ++failures;
        }
    });
  std::atomic<bool> done{false};
  int mixed = 0;
  std::thread reader([&] {
    while (!done.load()) {
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      std::stringstream s;
      s << in.rdbuf();
      const std::string got = s.str();
      if (got.size() != kSize || got.find_first_not_of(got[0]) != std::string::npos) ++mixed;
    }
  });
  for (std::thread& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mixed, 0) << "a reader saw a file that no writer wrote whole";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"dizur.nodeinfo"});
  fs::remove_all(dir);
}

}  // namespace
