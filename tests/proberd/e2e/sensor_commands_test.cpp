// Sensors driven with the resource commands, as an administrator types them:
// resmake-api defines one, reslist-api shows the values its command printed,
// resaction-api runs it again, a second definition of the name, a sensor to
// run as an unknown user and one to run as root or another user from anybody
// but root (an ordinary user the ACL lets define sensors) are refused with
// their messages,
// resremove-api removes it. An ordinary user the ACL lets at every sensor
// gives values to, renames, reschedules and removes its own sensors only,
// never root's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;

TEST(SensorCommands, DefineListRunAndRemove) {
  char t[] = "/tmp/prober_cmd_e2e_XXXXXX";
  ASSERT_NE(::mkdtemp(t), nullptr);
  std::string dir = t;
  ::chmod(dir.c_str(), 0755);
  struct Cleanup {
    std::string d;
    ~Cleanup() { std::filesystem::remove_all(d); }
  } cleanup{dir};
  // nobody may define sensors as far as the daemon's ACL goes; the manager still checks.
  ManagerNode node({test_rmdefs("proberd/sensor")}, "ZEQ.Prober", {},
                   "DEFAULT\n  root@LOCALHOST * rwax\n  nobody@LOCALHOST * rwax\n");
  node.start();
  if (::testing::Test::HasFatalFailure()) return;
  std::string script = dir + "/fixture";
  std::ofstream(script) << "#!/bin/sh\necho 'Int32=42 String=\"hi\"'\n";
  ::chmod(script.c_str(), 0755);
  auto& n = node.node();
  auto r = admin(n, "resmake-api", {"ZEQ.Sensor::Name::cmdsensor::Command::" + script + "::RefreshInterval::0::UserName::nobody"});
  ASSERT_EQ(r.status, 0) << r.err << node.logs();
  r = admin(n, "reslist-api", {"-s", "ZEQ.Sensor::Name==\"cmdsensor\"::Int32::String"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "42::hi\n");
  // Nothing monitors the sensor between commands: RunCommand answers Result 1
  // (nothing ran), and the next listing runs the command again.
  std::ofstream(script) << "#!/bin/sh\necho 'Int32=43 String=\"again\"'\n";
  r = admin(n, "resaction-api", {"-s", "ZEQ.Sensor::Name==\"cmdsensor\"::RunCommand::WaitCommandEnd::1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("::Result::1\n"), std::string::npos) << r.out;
  r = admin(n, "reslist-api", {"-s", "ZEQ.Sensor::Name==\"cmdsensor\"::Int32::String"});
  EXPECT_EQ(r.out, "43::again\n") << r.err;
  // A sensor to run as root, or as any user but the client, is root's to
  // define, one to run as a user this node does not have too (it fails when
  // it runs).
  struct Case {
    bool as_root;
    const char* name;
    const char* user;
    const char* id;  // the refusal, or null
  } cases[] = {{false, "other", "root", "2633-029"},
               {false, "other", "daemon", "2633-029"},
               {true, "as-daemon", "daemon", nullptr},
               {true, "unknown-user", "no-such-user-x", nullptr},
               {false, "other", "no-such-user-x", "2633-016"},
               {true, "rooted", "root", nullptr},
               {false, "plain", "nobody", nullptr}};
  for (const Case& c : cases) {
    std::string def = std::string("ZEQ.Sensor::Name::") + c.name + "::Command::/bin/true::RefreshInterval::0::UserName::" + c.user;
    r = c.as_root ? admin(n, "resmake-api", {def}) : admin_as_nobody(n, "resmake-api", {def});
    std::string what = std::string(c.as_root ? "root" : "nobody") + " defining a sensor run as " + c.user;
    if (!c.id) {
      EXPECT_EQ(r.status, 0) << what << ": " << r.err << node.logs();
      continue;
    }
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_NE(r.err.find(c.id), std::string::npos) << what << ": " << r.err;
  }
  r = admin(n, "reslist-api", {"-s", "ZEQ.Sensor::Name==\"rooted\"::UserName"});
  EXPECT_EQ(r.out, "root\n") << r.err;
  r = admin(n, "reslist-api", {"-s", "ZEQ.Sensor::Name==\"other\""});
  EXPECT_EQ(r.status, 6) << "none of the refused ones is there: " << r.out;
  r = admin(n, "resmake-api", {"ZEQ.Sensor::Name::cmdsensor::Command::" + script + "::RefreshInterval::0::UserName::nobody"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("2633-012"), std::string::npos) << r.err;
  r = admin(n, "resremove-api", {"-s", "ZEQ.Sensor::Name==\"cmdsensor\""});
  EXPECT_EQ(r.status, 0) << r.err;
  r = admin(n, "reslist-api", {"-s", "ZEQ.Sensor::Name==\"cmdsensor\""});
  EXPECT_EQ(r.status, 6) << "no resources: " << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(SensorCommands, OnlyRootOrItsOwnerChangesASensor) {
  // nobody may do anything to sensors as far as the daemon's ACL goes.
  ManagerNode node({test_rmdefs("proberd/sensor")}, "ZEQ.Prober", {},
                   "DEFAULT\n  root@LOCALHOST * rwax\n  nobody@LOCALHOST * rwax\n");
  node.start();
  if (::testing::Test::HasFatalFailure()) return;
  auto& n = node.node();
  // root's sensor runs its command as nobody: that makes it no sensor of nobody's.
  const std::string def = "::Command::/bin/true::RefreshInterval::0::UserName::nobody";
  auto r = admin(n, "resmake-api", {"ZEQ.Sensor::Name::roots" + def});
  ASSERT_EQ(r.status, 0) << r.err << node.logs();
  r = admin_as_nobody(n, "resmake-api", {"ZEQ.Sensor::Name::mine" + def});
  ASSERT_EQ(r.status, 0) << r.err << node.logs();
  auto as = [&](bool root, const std::string& program, const std::vector<std::string>& args) {
    return root ? admin(n, program, args) : admin_as_nobody(n, program, args);
  };
  auto sel = [](const std::string& name) { return "ZEQ.Sensor::Name==\"" + name + "\""; };
  auto setValue = [&](const std::string& name, int v) {
    return std::vector<std::string>{"-s", sel(name) + "::SetValues::FieldIndicator::2::Int32::" + std::to_string(v)};
  };
  // The command prints nothing, so a listing keeps the values given.
  auto int32 = [&](const std::string& name) { return admin(n, "reslist-api", {"-s", sel(name) + "::Int32"}).out; };
  auto listed = [&](const std::string& name) { return admin(n, "reslist-api", {"-s", sel(name) + "::Name"}).out; };
  r = admin(n, "resaction-api", setValue("roots", 7));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(int32("roots"), "7\n");

  struct Case {
    const char* what;
    bool root;
    std::string program;
    std::vector<std::string> args;
    bool accepted;
    std::function<bool()> after;  // what the sensors show afterwards
  } cases[] = {
      {"nobody giving root's sensor a value", false, "resaction-api", setValue("roots", 9), false,
       [&] { return int32("roots") == "7\n"; }},
      {"nobody renaming root's sensor", false, "reschange-api", {"-s", sel("roots") + "::Name::stolen"}, false,
       [&] { return listed("roots") == "roots\n" && listed("stolen").empty(); }},
      {"nobody rescheduling root's sensor", false, "reschange-api", {"-s", sel("roots") + "::RefreshInterval::60"},
       false, [&] { return admin(n, "reslist-api", {"-s", sel("roots") + "::RefreshInterval"}).out == "0\n"; }},
      {"nobody removing root's sensor", false, "resremove-api", {"-s", sel("roots")}, false,
       [&] { return listed("roots") == "roots\n"; }},
      {"nobody giving its own sensor a value", false, "resaction-api", setValue("mine", 5), true,
       [&] { return int32("mine") == "5\n"; }},
      {"nobody renaming its own sensor", false, "reschange-api", {"-s", sel("mine") + "::Name::mine2"}, true,
       [&] { return listed("mine2") == "mine2\n" && listed("mine").empty(); }},
      {"root giving nobody's sensor a value", true, "resaction-api", setValue("mine2", 6), true,
       [&] { return int32("mine2") == "6\n"; }},
      {"root renaming its own sensor", true, "reschange-api", {"-s", sel("roots") + "::Name::roots2"}, true,
       [&] { return listed("roots2") == "roots2\n"; }},
      {"nobody removing its own sensor", false, "resremove-api", {"-s", sel("mine2")}, true,
       [&] { return listed("mine2").empty(); }},
  };
  for (const Case& c : cases) {
    r = as(c.root, c.program, c.args);
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err << node.logs();
    } else {
      EXPECT_NE(r.status, 0) << c.what;
      EXPECT_NE(r.err.find("2633-034"), std::string::npos) << c.what << ": " << r.out << r.err;
    }
    EXPECT_TRUE(c.after()) << c.what;
  }
}

}  // namespace
