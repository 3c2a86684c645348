// Sensors as an administrator uses them through the monitoring daemon, which
// starts proberd when a command needs it: a fixture command's output becomes
// values, saved data carries between runs, output out of the format becomes
// the String value, a name defined twice is refused, root may have a
// command run as root, a periodic run raises an event, and the sensors come back after
// proberd is killed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using namespace std::chrono_literals;

constexpr const char* kClass = "ZEQ.Sensor";

class SensorsThroughTavd : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/prober_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir_ = t;
    ::chmod(dir_.c_str(), 0755);
    node_ = std::make_unique<ManagerNode>(std::vector<std::string>{test_rmdefs("proberd/sensor")}, "ZEQ.Prober");
    node_->start();
    if (HasFatalFailure() || IsSkipped()) return;
    client_ = std::make_unique<Client>();
    ASSERT_TRUE(client_->ok()) << node_->logs();
  }
  void TearDown() override {
    client_.reset();
    node_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string script(const std::string& name, const std::string& body) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // Defines a sensor; the handle, or all zero with the error in *error.
  kz_resource_handle_t define(const std::string& name, const std::string& command, std::uint32_t refresh = 0,
                              const char* user = "nobody", std::string* error = nullptr) {
    std::vector<mc_attribute_t> a = {text_attr("Name", name.c_str()), text_attr("Command", command.c_str()),
                                     u32_attr("RefreshInterval", refresh), text_attr("UserName", user)};
    mc_define_rsrc_rsp_t* d = nullptr;
    kz_resource_handle_t h{};
    EXPECT_EQ(mc_define_resource_bp(client_->s(), &d, kClass, a.data(), static_cast<std::uint32_t>(a.size()), nullptr), 0);
    if (d && d->mc_error.mc_errnum == 0) h = d->mc_rsrc_hndl;
    if (d && error && d->mc_error.mc_error_msg) *error = d->mc_error.mc_error_msg;
    mc_free_response(d);
    return h;
  }
  static bool none(const kz_resource_handle_t& h) { return (h.id1 | h.id2 | h.id3 | h.id4) == 0; }
  std::string dir_;
  std::unique_ptr<ManagerNode> node_;
  std::unique_ptr<Client> client_;
};

TEST_F(SensorsThroughTavd, OutputBecomesValuesAndSavedDataCarriesBetweenRuns) {
  kz_resource_handle_t fixed = define("fixed", script("fixed", "echo 'Int32=42 String=\"hi\"'\n"));
  ASSERT_FALSE(none(fixed)) << node_->logs();
  auto v = query(client_->s(), fixed, {"Int32", "String", "ExitValue"}, true);
  EXPECT_EQ(v[0].error, 0u) << v[0].error_text << node_->logs();
  EXPECT_EQ(v[0].v.val_int32, 42);
  EXPECT_EQ(v[1].text, "hi");
  EXPECT_EQ(v[2].v.val_uint32, 0u);

  // Each run prints the count the run before saved.
  kz_resource_handle_t counter =
      define("counter", script("counter", "n=${SENSOR_SavedData:-0}; echo \"Int32=$n SavedData='$((n+1))'\"\n"));
  ASSERT_FALSE(none(counter));
  std::int32_t first = query(client_->s(), counter, {"Int32"}, true)[0].v.val_int32;
  std::int32_t second = query(client_->s(), counter, {"Int32"}, true)[0].v.val_int32;
  EXPECT_EQ(second, first + 1) << "every query starts monitoring, and that runs the command\n" << node_->logs();

  // Output out of the format: the whole text is the String value.
  kz_resource_handle_t broken = define("broken", script("broken", "echo 'Int32=12abc'\n"));
  v = query(client_->s(), broken, {"Int32", "String"}, true);
  EXPECT_EQ(v[0].v.val_int32, 0);
  EXPECT_EQ(v[1].text, "Int32=12abc\n");
}

TEST_F(SensorsThroughTavd, NamesTakenAreRefusedAndRootMayRunAsAnyUser) {
  ASSERT_FALSE(none(define("one", "/bin/true")));
  std::string err;
  EXPECT_TRUE(none(define("one", "/bin/true", 0, "nobody", &err)));
  EXPECT_NE(err.find("2633-012 Sensor name \"one\" is already defined."), std::string::npos) << err << node_->logs();
  err.clear();
  // This client is root (the kernel says so to the monitoring daemon).
  EXPECT_FALSE(none(define("rooted", "/bin/true", 0, "root", &err))) << err;
  err.clear();
  // Root's sensor may name a user this node does not know: it fails when it runs.
  EXPECT_FALSE(none(define("nouser", "/bin/true", 0, "no-such-user-x", &err))) << err;
  EXPECT_EQ(enumerate(client_->s(), kClass).size(), 3u);
}

TEST_F(SensorsThroughTavd, APeriodicRunRaisesAnEvent) {
  std::string flag = dir_ + "/level.value";
  std::ofstream(flag) << "10";
  ::chmod(flag.c_str(), 0644);
  kz_resource_handle_t h = define("level", script("level", "echo Int32=$(cat " + flag + ")\n"), 10);
  ASSERT_FALSE(none(h));
  client_->dispatch();
  Events ev;
  mc_reg_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reg_event_select_bp(client_->s(), &r, MC_REG_OPTS_IMMED_EVAL, kClass, "Name == \"level\"", nullptr, 0,
                                   "Int32 > 40", nullptr, Events::cb, &ev),
            0);
  ASSERT_EQ(r->mc_error.mc_errnum, 0u) << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "") << node_->logs();
  mc_free_response(r);
  // The first evaluation sees the level of the first run.
  ASSERT_TRUE(ev.wait_for(1)) << node_->logs();
  EXPECT_DOUBLE_EQ(ev.all()[0].number, 10);
  EXPECT_TRUE(ev.all()[0].flags & MC_EVENT_EXPR_FALSE);
  auto t0 = std::chrono::steady_clock::now();
  std::ofstream(flag) << "50";
  ASSERT_TRUE(ev.wait_for(2, 25s)) << "the run every 10 seconds finds the new level\n" << node_->logs();
  EXPECT_DOUBLE_EQ(ev.all()[1].number, 50);
  EXPECT_GT(std::chrono::steady_clock::now() - t0, 2s) << "no run came before the period";
}

TEST_F(SensorsThroughTavd, SensorsComeBackAfterTheManagerIsKilled) {
  kz_resource_handle_t h = define("kept", script("kept", "echo Int32=7\n"));
  ASSERT_FALSE(none(h));
  ASSERT_GT(node_->manager_pid(), 0) << node_->logs();
  pid_t before = node_->manager_pid();
  ASSERT_TRUE(node_->kill_manager());
  // The next command starts it again; it rebuilds its sensors from the registry.
  std::vector<kz_resource_handle_t> hs;
  ASSERT_TRUE(node_->wait_until([&] {
    hs = enumerate(client_->s(), kClass);
    return hs.size() == 1;
  }, 20s)) << node_->logs();
  EXPECT_EQ(std::memcmp(&hs[0], &h, sizeof h), 0);
  EXPECT_NE(node_->manager_pid(), before);
  auto v = query(client_->s(), h, {"Name", "Command"}, false);
  EXPECT_EQ(v[0].text, "kept");
  EXPECT_EQ(query(client_->s(), h, {"Int32"}, true)[0].v.val_int32, 7) << node_->logs();
}

}  // namespace
