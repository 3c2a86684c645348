// The domain name a manager reads from its control point stays what it was
// read as: a refresh that brings the node into another domain (or out of
// it) gives new callers the new name and leaves the text a caller holds
// alone. The name's own buffer, rewritten in place, would change under a
// caller that compares or prints it on another thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/norq_rmf2v/rm_rmcp.h"

namespace {

namespace fs = std::filesystem;

TEST(ClusterName, ATextHandedOutOutlivesARefresh) {
  fs::path cfg = fs::temp_directory_path() / ("rmfname" + std::to_string(::getpid()));
  fs::create_directories(cfg);
  ::setenv("KZ_CFG_DIR", cfg.c_str(), 1);
  std::ofstream(cfg / "clusters") << "iwid0000 IW\nd1id0000 dom1\n";
  std::ofstream(cfg / "current_cluster") << "d1id0000\n";
  {
    norq_rmf2v::RMRmcp rmcp("TestName", 1, nullptr, 0, 1);
    rmcp.refreshClusterInfo();
    const char* name = rmcp.getClusterName();
    const char* id = rmcp.getClusterId();
    ASSERT_STREQ(name, "dom1");
    std::ofstream(cfg / "current_cluster") << "iwid0000\n";
    rmcp.refreshClusterInfo();
    EXPECT_STREQ(rmcp.getClusterName(), "IW");
    EXPECT_STREQ(name, "dom1") << "the text a caller held changed under it";
    EXPECT_STREQ(id, "d1id0000");
  }
  ::unsetenv("KZ_CFG_DIR");
  std::error_code ec;
  fs::remove_all(cfg, ec);
}

}  // namespace
