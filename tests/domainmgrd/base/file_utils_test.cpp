// A directory of a domain's tree as mkdir_replace makes it: an existing one
// replaced by an empty one when asked, else refused naming mkdir with
// EEXIST; its mode what the file-creation mask 022 gives, whatever the
// process's own mask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "domainmgrd/base/file_utils.h"
#include "platform/norq_rmf/rm_errors.h"

namespace {

struct Dir {
  std::string path;
  Dir() {
    char t[] = "/tmp/dmg_mkdir_XXXXXX";
    path = ::mkdtemp(t) ? t : "";
  }
  ~Dir() { dmg::remove_tree(path.c_str()); }
};

unsigned mode_of(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(MkdirReplace, ReplacesOrRefusesAndGivesTheTreesModes) {
  Dir d;
  ASSERT_FALSE(d.path.empty());
  mode_t old = ::umask(077);
  struct Case {
    const char* what;
    unsigned mode, expected;
  } cases[] = {
      {"a socket directory", 0754, 0754},
      {"group-writable asked", 0775, 0755},
      {"a private one", 0750, 0750},
  };
  for (const Case& c : cases) {
    std::string p = d.path + "/t";
    dmg::remove_tree(p.c_str());
    EXPECT_EQ(dmg::mkdir_replace(p.c_str(), c.mode, 1), 0) << c.what;
    EXPECT_EQ(mode_of(p), c.expected) << c.what;
  }
  std::string p = d.path + "/t";
  ASSERT_EQ(::mkdir((p + "/sub").c_str(), 0700), 0);
  std::ofstream(p + "/sub/file") << "x";
  EXPECT_EQ(dmg::mkdir_replace(p.c_str(), 0750, 1), 0);
  EXPECT_NE(::access((p + "/sub").c_str(), F_OK), 0) << "the old content stayed";
  EXPECT_EQ(mode_of(p), 0750u);
  try {
    dmg::mkdir_replace(p.c_str(), 0750, 0);
    ADD_FAILURE() << "an existing directory was taken";
  } catch (const norq_rmf::RMOperError& e) {
    EXPECT_EQ(e.getErrorCode(), EEXIST);
    EXPECT_NE(std::string(e.what()).find("mkdir"), std::string::npos) << e.what();
  }
  ::umask(old);
}

}  // namespace
