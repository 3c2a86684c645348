// Guards which interface modules the topology daemon agrees to run as root:
// absolute paths to root-owned regular files that neither group nor others
// may write; a missing file passes (its start fails as any missing module's).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pulsard/nim/nim_path_check.h"

namespace {

namespace fs = std::filesystem;

TEST(NimPathCheck, OnlyRootOwnedFilesOthersCannotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files owners";
  fs::path dir = fs::temp_directory_path() / ("nimpath-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto make = [&](const char* name, mode_t mode, uid_t owner) {
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n";
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    EXPECT_EQ(::chown(p.c_str(), owner, 0), 0);
    return p.string();
  };
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"", true},
      {make("good", 0755, 0), true},
      {make("owner-writable-only", 0700, 0), true},
      {make("group-writable", 0775, 0), false},
      {make("other-writable", 0757, 0), false},
      {make("not-roots", 0755, 1), false},
      {dir.string(), false},
      {"relative/ipnetmon", false},
      {(dir / "missing").string(), true},
  };
  fs::create_symlink(dir / "other-writable", dir / "link-to-writable");
  fs::create_symlink(dir / "good", dir / "link-to-good");
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(nim_path_acceptable(c.path, &why), c.ok) << c.path << ": " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.path;
    }
  }
  std::string why;
  EXPECT_FALSE(nim_path_acceptable((dir / "link-to-writable").string(), &why));
  EXPECT_TRUE(nim_path_acceptable((dir / "link-to-good").string(), &why)) << why;
  fs::remove_all(dir);
}

}  // namespace
