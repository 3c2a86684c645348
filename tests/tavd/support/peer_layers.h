// The daemon's parts the peer tests drive, wired as at start-up (without the
// sessions, domain status and table loading, which the tests stand in for), and
// the test classes loaded.
#pragma once

#include <gtest/gtest.h>

#include "tavd/cmdproc/cmdproc.h"
#include "tavd/core/services.h"
#include "tavd/peercmd/peer_register.h"
#include "tavd/qdef/register.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/route/route.h"
#include "tests/tavd/support/class_tree.h"

namespace kz::test {

inline void register_peer_layers() {
  tavd_commands_register();
  tavd_rmconn_register();
  tavd_cmdproc_register();
  tavd_rmrsp_register();
  tavd_route_register();
  tavd_peers_register();
  tavd_services.load_cdefs(0);
}

// The same for a whole test program: AddGlobalTestEnvironment(new PeerLayers).
class PeerLayers : public ::testing::Environment {
 public:
  void SetUp() override {
    tree_ = new ClassTree();
    register_peer_layers();
  }
  void TearDown() override {
    delete tree_;
    tree_ = nullptr;
  }

 private:
  ClassTree* tree_ = nullptr;
};

}  // namespace kz::test
