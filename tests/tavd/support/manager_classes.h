// A test node's classes served by resource managers: their assembled class
// definitions put in the daemon's software tree before it starts, and the
// node's ACL file; with the bounded polling the managers' tests wait with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tavd/support/tavd_node.h"

namespace tavdtest {

// Copies the .cdef and .mdef files of each of `dirs` into the node's rmdefs
// and joins their kz_class_ids files into the node's. `keep_test_classes`: the
// daemon's test classes stay beside them. A missing directory or file fails
// the test with `missing` followed by the directory.
inline void install_manager_classes(TavdNode& n, const std::vector<std::string>& dirs, bool keep_test_classes,
                                    const std::string& missing) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!keep_test_classes)
    for (const auto& e : fs::directory_iterator(n.rmdefs_dir(), ec)) fs::remove(e.path(), ec);
  std::string ids;
  for (const std::string& dir : dirs) {
    ASSERT_TRUE(fs::exists(dir + "/kz_class_ids", ec)) << missing << dir;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string f = e.path().filename().string();
      if (f == "kz_class_ids") ids += testctl::read_file(e.path().string());
      else fs::copy_file(e.path(), n.rmdefs_dir() + "/" + f, fs::copy_options::overwrite_existing, ec);
      ASSERT_FALSE(ec) << missing << dir;
    }
  }
  std::ofstream(n.install_dir() + "/cfg/kz_class_ids", keep_test_classes ? std::ios::app : std::ios::trunc) << ids;
}

// The node's ACL file: `acl`, or ("") one where root may do everything.
inline void write_acls(const TavdNode& n, const std::string& acl) {
  std::ofstream(n.var() + "/cfg/kztav.acls") << (acl.empty() ? "DEFAULT\n  root@LOCALHOST * rwax\n" : acl);
}

// Polls `f` every `step` until it holds or `limit` has passed; its last answer.
inline bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(step);
  }
  return f();
}

}  // namespace tavdtest
