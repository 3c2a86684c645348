// A private installation of the test classes for one test: the installed and local
// definition directories, class-id files and configuration directory in a temporary
// tree, with the daemon's path variables pointing there. The assembled test classes
// come from the build tree (TAVD_TEST_CLASSES_DIR).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/platform/kz_cu/temp_dir.h"
#include "tavd/cdef/cdef_paths.h"

#ifndef TAVD_TEST_CLASSES_DIR
#error "TAVD_TEST_CLASSES_DIR must name the assembled test classes"
#endif

namespace kz::test {

class ClassTree {
 public:
  ClassTree() {
    namespace fs = std::filesystem;
    install_ = dir_.path() + "/install";
    var_ = dir_.path() + "/var";
    cfg_ = var_ + "/cfg";
    fs::create_directories(install_ + "/cfg/rmdefs");
    fs::create_directories(var_ + "/IW/cfg/rmdefs");
    fs::create_directories(cfg_);
    ::setenv("KZ_TAV_INSTALL_DIR", install_.c_str(), 1);
    ::setenv("KZ_TAV_VAR_DIR", var_.c_str(), 1);
    ::setenv("KZ_CFG_DIR", cfg_.c_str(), 1);
    errlog_ = dir_.path() + "/errlog";
    ::setenv("KZ_FFDC_ERRLOG", errlog_.c_str(), 1);
    cdef_paths::reset_for_testing();
    std::string classes = TAVD_TEST_CLASSES_DIR;
    for (const auto& e : fs::directory_iterator(classes)) {
      std::string n = e.path().filename().string();
      if (n == "kz_class_ids") fs::copy_file(e.path(), install_ + "/cfg/kz_class_ids");
      else fs::copy_file(e.path(), install_ + "/cfg/rmdefs/" + n);
    }
  }
  ~ClassTree() { cdef_paths::reset_for_testing(); }

  std::string installed(const std::string& name) const { return install_ + "/cfg/rmdefs/" + name; }
  std::string local(const std::string& name) const { return var_ + "/IW/cfg/rmdefs/" + name; }
  std::string fetched_dir() const { return var_ + "/IW/cfg/rmdefs.rem"; }
  std::string cfg(const std::string& name) const { return cfg_ + "/" + name; }
  std::string install_cfg(const std::string& name) const { return install_ + "/cfg/" + name; }
  const std::string& errlog() const { return errlog_; }
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void write(const std::string& path, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

 private:
  TempDir dir_;
  std::string install_, var_, cfg_, errlog_;
};

}  // namespace kz::test
