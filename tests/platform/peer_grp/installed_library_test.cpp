// libpeer_grp as an application gets it: installed (staged under a private
// directory, as `cmake --install` with DESTDIR lays it out) with its header,
// the protocol headers that header includes and a pkg-config file, an
// application is built with the one line
//   c++ app.cpp $(pkg-config --cflags --libs peer_grp)
// and, run against a group daemon, joins a group and sees its join approved.
// Processes: the test, cmake installing, the compiler, a peergrpd it starts
// and the application.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "peergrpd_process.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command line; its output (standard error too) and status.
int run(const std::string& line, std::string& out) {
  out.clear();
  FILE* p = ::popen((line + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

const char* const kApp = R"(#include <peer_grp.h>

#include <cstdio>
#include <cstring>

static int approved = 0;
static void on_protocol(const peer_grp_protocol_notification_t* n) {
  if (n->gs_notification_type == PEER_GRP_APPROVED_NOTIFICATION && n->gs_protocol_type == PEER_GRP_JOIN) approved = 1;
}

int main(int argc, char** argv) {
  int fd = -1;
  int rc = peer_grp_setup(15, 8, &fd, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != PEER_GRP_OK) return std::printf("setup %d\n", rc), 2;
  peer_grp_group_attributes_t attrs;
  attrs.gs_sizeof_group_attributes = 44;
  attrs.gs_num_phases = PEER_GRP_1_PHASE;
  attrs.gs_source_reflection_num_phases = PEER_GRP_1_PHASE;
  attrs.gs_group_default_vote = PEER_GRP_VOTE_REJECT;
  attrs.gs_group_name = argc > 1 ? argv[1] : "app";
  peer_grp_join_request_t join;
  join.gs_group_attributes = &attrs;
  join.gs_provider_instance = 1;
  join.gs_protocol_approved_callback = on_protocol;
  peer_grp_token_t token = -1;
  if ((rc = peer_grp_join(&token, &join)) != PEER_GRP_OK) return std::printf("join %d\n", rc), 3;
  for (int i = 0; i < 100 && !approved; ++i)
    if (peer_grp_dispatch(PEER_GRP_BLOCKING) != 0) return std::printf("lost\n"), 4;
  std::printf(approved ? "approved\n" : "not approved\n");
  peer_grp_quit();
  return approved ? 0 : 5;
}
)";

TEST(InstalledLibrary, AnApplicationBuildsWithOneLineAndJoinsAGroup) {
  const char* build = std::getenv("HA_BUILD_DIR");
  ASSERT_TRUE(build) << "HA_BUILD_DIR names the build tree";
  rt_test::TempDir stage;
  std::string out;
  ASSERT_EQ(run("DESTDIR=" + stage.path() + " cmake --install " + build + " --component peer_grp", out), 0) << out;

  // What the install laid down, and nothing of the tree's own headers.
  fs::path root = fs::path(stage.path()) / "usr/sbin/norq";
  std::set<std::string> headers;
  for (auto& e : fs::recursive_directory_iterator(root / "include"))
    if (e.is_regular_file()) headers.insert(fs::relative(e.path(), root / "include").string());
  EXPECT_EQ(headers, (std::set<std::string>{"peer_grp/peer_grp.h", "peer_grp/proto/peer_grp/common_records.h",
                                             "peer_grp/proto/peer_grp/peer_grp_enums.h",
                                             "peer_grp/proto/peer_grp/peer_grp_rc.h",
                                             "peer_grp/proto/peer_grp/wire_order.h"}));
  EXPECT_TRUE(fs::exists(root / "lib/libpeer_grp.so"));
  EXPECT_TRUE(fs::exists(root / "lib/pkgconfig/peer_grp.pc"));

  std::string app = stage.file("app.cpp");
  { std::ofstream(app) << kApp; }
  std::string env = "PKG_CONFIG_PATH=" + (root / "lib/pkgconfig").string() + " ";
  ASSERT_EQ(run("cd " + stage.path() + " && " + env + "sh -c 'c++ app.cpp $(pkg-config --cflags --libs peer_grp)'", out),
            0)
      << out;
  ASSERT_TRUE(fs::exists(stage.file("a.out"))) << out;

  pg_test::DaemonWorld world;
  world.interactive();
  pid_t pid = pg_test::Spawn({world.name()}, world.env, world.path("out"));
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      pg_test::WaitExit(pid, 10000);
    }
  } stop{pid};
  // Logged once the socket listens with its final mode.
  ASSERT_TRUE(pg_test::WaitForText(world.log(), "Client connections may use descriptors below ")) << world.logText();
  EXPECT_EQ(run("COHORTD_SUPP_SOCK=" + world.env["COHORTD_SUPP_SOCK"] + " " + stage.file("a.out") + " installed", out), 0)
      << out << world.logText();
  EXPECT_EQ(out, "approved\n");
}

}  // namespace
