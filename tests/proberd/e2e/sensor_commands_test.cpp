// Sensors driven with the resource commands, as an administrator types them:
// resmake-api defines one, reslist-api shows the values its command printed,
// resaction-api runs it again, a second definition of the name, a sensor to
// run as an unknown user and one to run as root or another user from anybody
// but root (an ordinary user the ACL lets define sensors) are refused with
// their messages,
// resremove-api removes it.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // define; one to run as a user this node does not have is nobody's.
  struct Case {
    bool as_root;
    const char* name;
    const char* user;
    const char* id;  // the refusal, or null
  } cases[] = {{false, "other", "root", "2633-029"},
               {false, "other", "daemon", "2633-029"},
               {true, "as-daemon", "daemon", nullptr},
               {true, "other", "no-such-user-x", "2633-016"},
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

}  // namespace
