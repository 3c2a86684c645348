// A private node tree for the domain manager's file tests: "<tmp>/var" as the
// node's tree (the test setting KZ_TAV_VAR_DIR), its cfg and lck directories,
// a domain list with the node's own "IW" line, and the installed software
// "<tmp>/norq" (KZ_TAV_INSTALL_DIR). Removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace dmgtest {

namespace fs = std::filesystem;

class DomainTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/dmg_tree_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    root_ = t;
    fs::create_directories(var() / "cfg");
    fs::create_directories(var() / "lck");
    fs::create_directories(root_ / "norq/cfg");
    ::setenv("KZ_TAV_VAR_DIR", var().c_str(), 1);
    ::setenv("KZ_TAV_INSTALL_DIR", (root_ / "norq").c_str(), 1);
    ::unsetenv("KZ_CFG_DIR");
    write(cfg() / "clusters", "0IWidentifier000000000 IW\n");
  }
  void TearDown() override {
    ::unsetenv("KZ_TAV_VAR_DIR");
    ::unsetenv("KZ_TAV_INSTALL_DIR");
    fs::remove_all(root_);
  }
  fs::path var() const { return root_ / "var"; }
  fs::path cfg() const { return var() / "cfg"; }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  fs::path root_;
};

}  // namespace dmgtest
