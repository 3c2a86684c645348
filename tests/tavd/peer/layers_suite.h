// A fixture whose suite has the test classes loaded and the daemon's peer
// layers wired, once for the suite as a daemon does at start.
#pragma once

#include <gtest/gtest.h>

#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/peer_layers.h"

namespace kz::test {

class PeerLayersSuite : public ::testing::Test {
 protected:
  // `identity` sets this node's identity, which the layers take when wired.
  static void set_up_suite(void (*identity)() = nullptr) {
    tree_ = new ClassTree();
    if (identity) identity();
    register_peer_layers();
  }
  static void SetUpTestSuite() { set_up_suite(); }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
  }

 private:
  static inline ClassTree* tree_ = nullptr;
};

}  // namespace kz::test
