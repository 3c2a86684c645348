/*
 * Builds a private tree, a fake daemon and a manager for each test, and takes them down in
 * reverse. Starting the manager runs the handshake: it announces itself, the daemon connects, then
 * binds both classes. The helpers lean on that state: define sends a command over the bound
 * connection, and events rereads a file under the tree on each call.
 */
#include "tests/platform/norq_rmf2v/framework_fixture.h"

#include <cstdlib>
#include <sstream>

#include "proto/rm_stream/command_group.h"

namespace rmtest {

// Stores the pointer, not a copy: the string must outlive the value.
kz_value_t text_value(const char* s) {
  kz_value_t v{};
  v.ptr_char = const_cast<char*>(s);
  return v;
}
kz_value_t u32_value(std::uint32_t x) {
  kz_value_t v{};
  v.val_uint32 = x;
  return v;
}

Bytes make_state_command(std::uint16_t code) {
  rmp::Writer w = rmp::command_writer(code, 48);
  w.put_u32(8, rmp::kNone);
  w.put_u32(12, 0);
  // Offline carries this word at offset 24, the other state commands at 16.
  if (code == rmp::kCmdOffline) w.put_u32(24, KZ_NONE);
  else w.put_u32(16, KZ_NONE);
  return rmp::finish_command(w);
}

void Framework::SetUp() {
  root = std::make_unique<TestRoot>();
  root->writeClassDb("TestFW", {{kGadget, "ZEQ.TestGadget"}, {kWidget, "ZEQ.TestWidget"}});
  ::setenv("RMF_TESTMGR_EVENTS", (root->path() + "/events").c_str(), 1);
  daemon = std::make_unique<FakeDaemon>();
  startManager();
}

// stopManager still uses the daemon, so the daemon goes after it.
void Framework::TearDown() {
  stopManager();
  daemon.reset();
  root.reset();
}

// A failed ASSERT leaves only this helper; the caller runs on. With bind false the manager is
// connected but serves no class.
void Framework::startManager(bool bind) {
  rmcp = std::make_unique<rmf_testmgr::TestFWRmcp>();
  pthread_t t;
  ASSERT_EQ(rmcp->start(&t), 0);
  ASSERT_EQ(rmcp->start(&t), 0);
  ASSERT_EQ(daemon->waitAnnouncement(5000), "TestFW");
  std::uint32_t seg = 0;
  ASSERT_TRUE(daemon->connect("TestFW", &seg));
  EXPECT_EQ(seg, rmp::kNone);
  if (!bind) return;
  auto entries = daemon->bindClasses({kGadget, kWidget});
  ASSERT_EQ(entries.size(), 2u);
}

void Framework::stopManager() {
  daemon->close();
  rmcp.reset();
}

std::string Framework::events() {
  std::ifstream f(root->path() + "/events");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

kz_resource_handle_t Framework::define(const char* name, std::uint32_t size, std::uint32_t* error) {
  std::vector<rmp::ValueOut> v;
  // A null name leaves attribute 0 out of the command altogether.
  if (name) v.push_back(rmp::ValueOut{0, KZ_CHAR_PTR, text_value(name)});
  v.push_back(rmp::ValueOut{2, KZ_UINT32, u32_value(size)});
  Bytes rsp = daemon->classCommand(kGadget, rmp::make_define(v, nullptr), nullptr);
  kz_resource_handle_t h{};
  std::uint32_t err = rmp::kNone;
  EXPECT_TRUE(rmp::read_define_rsp(view_of(rsp), &h, &err));
  // The reply holds an offset to the error, not its code, so the code is looked up in the reply's
  // bytes.
  if (error) *error = error_code_at(rsp, err);
  return h;
}

}  // namespace rmtest
