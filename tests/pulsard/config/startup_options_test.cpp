// Guards pulsard's command line and start-up environment: each option's effect, the
// rejected values with the message an administrator sees, and the ports, paths and
// names that the environment chooses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pulsard/config/startup_environment.h"
#include "pulsard/config/startup_options.h"
#include "tests/pulsard/config/config_test_support.h"

namespace {

// The words are copied because argv needs writable character buffers, and those copies end with
// this call. The result is the number of errors counted.
int parse(std::vector<std::string> words, pulsar_startup& s) {
  std::vector<char*> argv;
  static std::string prog = "/usr/sbin/norq/bin/pulsard";
  argv.push_back(prog.data());
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The closing null is left out of argc: the words "-t" and "-1" make four entries and an argc of
  // 3.
  return get_command_line_arguments(static_cast<int>(argv.size()) - 1, argv.data(), s);
}

struct BadOption {
  std::vector<std::string> words;
  int message;  // catalog number whose "2523-" text must appear
  const char* shown;
};

TEST(StartupOptions, AcceptedOptionsTakeEffect) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  ::unsetenv("HB_NODE_NUMBER_CMD");
  pulsar_startup s;
  // 47 and 2048 are the highest values -B and -n take; 48 and 2049 are among the rejected cases
  // below.
  EXPECT_EQ(parse({"-D", "3", "-E", "3", "-B", "47", "-a", "12", "-b", "-c", "6", "-h", "2", "-n", "2048", "-o",
                   "somethingElse", "-p", "2.5", "-r", "3", "-s", "7", "-t", "0", "-u"},
                  s),
            0)
      << d.service_log();
  EXPECT_EQ(s.adapter_force_disable[3], 1);
  EXPECT_EQ(s.adapter_force_disable[2], 0);
  EXPECT_EQ(s.broadcast_enabled[47], 0);
  EXPECT_EQ(s.Tunstable_interval_global, 12);
  EXPECT_TRUE(s.background_flag);
  EXPECT_EQ(s.cycle_mod, 6);
  EXPECT_EQ(s.frequency, 2);
  EXPECT_EQ(s.my_node_number, 2048);
  EXPECT_FALSE(s.opt_deadManSwitch) << "-o with any other word does nothing";
  EXPECT_TRUE(s.proclaim_given);
  EXPECT_EQ(s.proclaim_interval.tv_sec, 2);
  EXPECT_EQ(s.proclaim_interval.tv_usec, 500000);
  // The two delays scale differently: -r turns 3 into 300000000, a factor of 100 million, while -s
  // turns 7 into 7000000, a factor of one million.
  EXPECT_EQ(s.random_delay, 300000000L);
  EXPECT_EQ(s.broadcast_delay, 7000000L);
  // The stored value is one above the option here, and 2147483647, which leaves no room for such a
  // step in a 32-bit int, is rejected below.
  EXPECT_EQ(s.FIBRILLATE, 1) << "-t 0 tolerates no missed heartbeat";
  EXPECT_TRUE(s.unlink_flag);

  pulsar_startup t;
  EXPECT_EQ(parse({"-o", "deadManSwitch", "-p", ".25", "-i"}, t), 0);
  EXPECT_TRUE(t.opt_deadManSwitch);
  EXPECT_EQ(t.proclaim_interval.tv_usec, 250000);
  // The level belongs to the process and not to t, so the 1 outlasts this test; NamesPathsAndPorts
  // sets it back before it looks for log lines.
  EXPECT_EQ(print_info_level.load(), 1);
}

TEST(StartupOptions, RejectedOptionsAreReportedAndCounted) {
  // An option that lacks its value is reported as unrecognized: a bare "-a" gives message 12,
  // while "-a 0" gives message 8.
  const std::vector<BadOption> cases = {
      {{"-t", "-1"}, 11, "-1: Not a valid -t flag; integer expected"},
      {{"-t", "2147483647"}, 11, "2147483647: Not a valid -t flag; integer expected"},
      {{"-B", "48"}, 9, "48: Not a valid -B flag; non-negative integer < 48 expected"},
      {{"-D", "x"}, 9, "x: Not a valid -D flag; non-negative integer < 48"},
      {{"-n", "2049"}, 9, "2049: Not a valid -n flag; non-negative integer < 2049"},
      {{"-a", "0"}, 8, "0: Not a valid -a flag; positive integer expected"},
      {{"-c", "4x"}, 8, "4x: Not a valid -c flag; positive integer expected"},
      {{"-p", "2.5x"}, 10, "2.5x: Not a valid -p flag."},
      {{"-s", "-2"}, 11, "-2: Not a valid -s flag; integer expected"},
      {{"-x"}, 12, "Unrecognized parameter '-x'"},
      {{"-a"}, 12, "Unrecognized parameter '-a'"},
      {{"leftover"}, 12, "Unrecognized parameter 'leftover'"},
  };
  for (const auto& c : cases) {
    pulsard_test::LoggedDir d;
    ASSERT_TRUE(d.ok);
    pulsar_startup s;
    std::string words;
    for (const auto& w : c.words) words += w + " ";
    // Exactly one error also shows that a bad value is consumed with its option: if the -1 after
    // -t were read again as an option, the count would be 2.
    EXPECT_EQ(parse(c.words, s), 1) << "pulsard " << words << "should count one error";
    // The number printed on failure is one below the catalog number: message 11 appears as
    // 2523-10.
    EXPECT_TRUE(d.has_error(c.message)) << "pulsard " << words << ": no message 2523-" << c.message - 1;
    EXPECT_NE(d.service_log().find(c.shown), std::string::npos)
        << "pulsard " << words << ": the administrator should see \"" << c.shown << "\"\n"
        << d.service_log();
  }
}

TEST(StartupOptions, NodeNumberCommandAnswersOrFails) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  ::setenv("HB_NODE_NUMBER_CMD", "echo 17 extra", 1);
  pulsar_startup s;
  // With no -n given, the node number comes from the command's output. Only the first word counts,
  // so "17 extra" gives 17.
  EXPECT_EQ(parse({}, s), 0);
  EXPECT_EQ(s.my_node_number, 17);
  ::setenv("HB_NODE_NUMBER_CMD", "echo nonsense", 1);
  pulsar_startup t;
  EXPECT_EQ(parse({}, t), 1) << "an answer that is no node number is an error";
  ::unsetenv("HB_NODE_NUMBER_CMD");
}

TEST(StartupEnvironment, NamesPathsAndPorts) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  print_info_level = 0;  // as at start, whatever option tests ran before
  ::unsetenv("HB_SUBSYS_NAME");
  ::unsetenv("HA_SYSPAR_NAME");
  ::unsetenv("HB_RUNDIR");
  ::unsetenv("HB_SERVER_SOCKET");
  ::setenv("HA_DOMAIN_NAME", "d1", 1);
  ::setenv("HB_SOCKET", "4891", 1);
  ::setenv("HB_COMMIT_FRAGMENT_SIZE", "0", 1);
  pulsar_startup s;
  s.progname = "pulsard";
  // The identity has to be read before the rest, because read_environment builds paths from it:
  // group "pulsar" and name "d1" give /var/ha/run/pulsar.d1.
  read_identity_environment(s);
  EXPECT_EQ(s.group_name, "pulsar");
  EXPECT_EQ(s.spname, "d1");
  EXPECT_EQ(s.ERROR_PREFIX, "(d1) ");
  ASSERT_EQ(read_environment(s), 0);
  EXPECT_EQ(s.HB_SOCKET, 4891);
  EXPECT_EQ(s.SERVER_SOCK_FNAME, "/var/ha/soc/pulsar/server_socket.d1");
  EXPECT_EQ(s.RUNDIR, "/var/ha/run/pulsar.d1");
  // A size of 0 is not taken literally but replaced by 5120; the 4096 set further down is used as
  // it stands.
  EXPECT_EQ(s.commit_fragment_size, 5120u);
  // An unset variable is an informational line of the short trace level, never an
  // error for the user log.
  EXPECT_EQ(d.service_log().find("HB_SERVER_SOCKET environment variable undefined"), std::string::npos)
      << "written at the base level";
  // The same environment is read again at level 1. The log of d keeps growing, so the check that
  // the line is absent has to come before this second reading.
  print_info_level = 1;
  pulsar_startup u;
  u.progname = "pulsard";
  read_identity_environment(u);
  ASSERT_EQ(read_environment(u), 0);
  print_info_level = 0;
  EXPECT_NE(d.service_log().find("HB_SERVER_SOCKET environment variable undefined"), std::string::npos);
  EXPECT_EQ(d.user_log().find("environment variable undefined"), std::string::npos) << d.user_log();
  EXPECT_NE(d.service_log().find("Using server socket = /var/ha/soc/pulsar/server_socket.d1."), std::string::npos);

  ::setenv("HB_SUBSYS_NAME", "topo", 1);
  ::setenv("HB_RUNDIR", "/tmp/somewhere", 1);
  ::setenv("HB_COMMIT_FRAGMENT_SIZE", "4096", 1);
  ::unsetenv("HA_DOMAIN_NAME");
  // With neither HA_SYSPAR_NAME nor HA_DOMAIN_NAME set there is no name to append, and a directory
  // from HB_RUNDIR is used verbatim, without group or name.
  pulsar_startup t;
  read_identity_environment(t);
  ASSERT_EQ(read_environment(t), 0);
  EXPECT_EQ(t.group_name, "topo");
  EXPECT_FALSE(t.spname_given);
  EXPECT_EQ(t.RUNDIR, "/tmp/somewhere");
  EXPECT_EQ(t.commit_fragment_size, 4096u);
}

TEST(StartupEnvironment, BadPortsFallBackTo4890) {
  // 4879 and 4900 are out of range, whereas 4891 was accepted above; 48a0 begins with digits but
  // is no number as a whole.
  for (const char* bad : {"4879", "4900", "48a0", ""}) {
    pulsard_test::LoggedDir d;
    ASSERT_TRUE(d.ok);
    ::setenv("HB_SOCKET", bad, 1);
    pulsar_startup s;
    read_identity_environment(s);
    // A bad port does not stop start-up: the status stays 0 and message 14 is the sign that 4890
    // was substituted.
    ASSERT_EQ(read_environment(s), 0);
    EXPECT_EQ(s.HB_SOCKET, 4890) << "HB_SOCKET=" << bad;
    EXPECT_TRUE(d.has_error(14)) << "HB_SOCKET=" << bad << " was not reported";
  }
}

TEST(StartupEnvironment, UnknownServiceEndsStartUpWithStatus5) {
  pulsard_test::LoggedDir d;
  ASSERT_TRUE(d.ok);
  ::unsetenv("HB_SOCKET");
  ::setenv("HB_SERVICE_NAME", "no-such-service-for-pulsard-tests", 1);
  pulsar_startup s;
  read_identity_environment(s);
  // Unlike a bad HB_SOCKET, a service name that cannot be resolved has no fallback port, so
  // start-up ends here with message 13.
  EXPECT_EQ(read_environment(s), 5);
  EXPECT_TRUE(d.has_error(13)) << d.service_log();
}

}  // namespace
