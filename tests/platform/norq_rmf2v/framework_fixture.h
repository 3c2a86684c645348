// A framework test manager in this process, connected to a fake daemon over
// the real lock, socket and announcement paths in a private directory tree.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "tests/platform/norq_rmf2v/fake_daemon.h"
#include "tests/rmf_testmgr/testfw_rmcp.h"

namespace rmtest {

inline constexpr std::uint16_t kGadget = 220, kWidget = 221;

kz_value_t text_value(const char* s);
kz_value_t u32_value(std::uint32_t v);
// Online, offline and reset commands without options.
Bytes make_state_command(std::uint16_t code);

class Framework : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new manager instance (the old one ended first), connected and bound.
  void startManager(bool bind = true);
  void stopManager();
  std::string events();
  kz_resource_handle_t define(const char* name, std::uint32_t size, std::uint32_t* error = nullptr);

  std::unique_ptr<TestRoot> root;
  std::unique_ptr<FakeDaemon> daemon;
  std::unique_ptr<rmf_testmgr::TestFWRmcp> rmcp;
};

}  // namespace rmtest
