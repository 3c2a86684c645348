// The module log: lines at or below the level are written with their time stamp,
// a file beyond 204799 bytes is rotated after the next line with at most three old
// generations, and the new file starts with the wrap header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>

#include "fake_daemon.h"
#include "netmon/runtime/log_rotation.h"
#include "netmon/runtime/nim_log.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(ModuleLog, LevelsStampsAndRotation) {
  netmon_test::temp_dir dir;
  const std::string name = dir.path() + "/nim.test";
  // Saved output descriptors: the log makes its file the process's output.
  int saved_out = dup(1), saved_err = dup(2);
  {
    std::ofstream(name) << "an older log\n";
    nim_log log(name, 3);
    log.log(2, "event %d\n", 1);
    log.log(4, "detail hidden\n");
    log.set_wrap_description(true, "10.0.0.1", "Adapter is up");
    // Grow the file beyond the rotation size: one more line rotates it.
    std::string filler(200, 'f');
    for (int i = 0; i < 1100; ++i) log.log(1, "%s\n", filler.c_str());
    for (int i = 0; i < 50 && !fs::exists(name + ".002"); ++i) usleep(20 * 1000);
    log.log(1, "after the wrap\n");
  }
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);

  // At start-up the existing file became generation 1; the wrap moved it to 2.
  EXPECT_EQ(slurp(name + ".002"), "an older log\n");
  std::string first = slurp(name + ".001");
  // The log thread's own start may come first ("Main thread: priority ...").
  EXPECT_TRUE(std::regex_search(first, std::regex(R"((^|\n)\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}: event 1\n)")))
      << first.substr(0, 200);
  EXPECT_EQ(first.find("detail hidden"), std::string::npos) << "a level-4 line was written at level 3";
  std::string current = slurp(name);
  EXPECT_NE(current.find("LOG FILE HAS WRAPPED. INCARNATION 2"), std::string::npos) << current.substr(0, 300);
  EXPECT_NE(current.find("Device/address open: 10.0.0.1."), std::string::npos);
  EXPECT_NE(current.find("Last netmon status: Adapter is up."), std::string::npos);
  EXPECT_NE(current.find("after the wrap"), std::string::npos);
}

TEST(ModuleLog, AtMostThreeOldGenerations) {
  netmon_test::temp_dir dir;
  const std::string name = dir.path() + "/file";
  for (int i = 1; i <= 5; ++i) {
    std::ofstream(name) << "generation " << i << "\n";
    rotate_log_generations(name, [](const std::string&, const char*) { ADD_FAILURE() << "a rename failed"; });
  }
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(slurp(name + ".001"), "generation 5\n");
  EXPECT_EQ(slurp(name + ".003"), "generation 3\n");
  EXPECT_FALSE(fs::exists(name + ".004"));
}
