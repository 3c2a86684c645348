// authstart against the real authentication daemon under a private
// subsystem controller: an inoperative subsystem is started exactly once and
// probed until it answers; an active one is only probed; a daemon whose
// socket never appears ends the probe after its retries (about two seconds,
// exit 1); with -a a daemon that answers another status than 100 makes
// every attempt fail (exit 41), one that answers slowly is waited for; no
// controller is exit 41; -t writes a trace,
// identifier records from detail 1, data records from detail 2, and no record
// of each failed connection at detail 4.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "command.h"
#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/platform/opctl/private_controller.h"

namespace {

using seccmdtest::count;
using seccmdtest::Result;

// A stand-in for the daemon's socket: answers every envelope with the
// given status, after delay_ms, counting the answers.
class FakeDaemon {
 public:
  FakeDaemon(const std::string &path, unsigned char status, int delay_ms = 0) : status_(status), delay_ms_(delay_ms) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    EXPECT_EQ(listen(listener_, 16), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDaemon() { stop(); }
  int stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return answered_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      unsigned char frame[4 + 36];
      std::size_t got = 0;
      while (got < sizeof frame) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        ssize_t n = recv(c, frame + got, sizeof frame - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      for (int waited = 0; got == sizeof frame && waited < delay_ms_ && !stop_; waited += 50) usleep(50000);
      if (got == sizeof frame) {
        frame[4 + 16 + 3] = status_;  // status word 4
        send(c, frame, sizeof frame, MSG_NOSIGNAL);
        answered_++;
      }
      close(c);
    }
  }
  unsigned char status_;
  int delay_ms_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

class Authstart : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(tmp.path().c_str(), 0755);
    for (const char *d : {"cfg", "soc", "run", "log"}) mkdir(tmp.file(d).c_str(), 0755);
    seccmdtest::write_file(tmp.file("cfg/authsvcd.cfg"),
                           "HBA_PRVKEYFILE = " + tmp.file("cfg/kz_has.qkf") + "\nHBA_PUBKEYFILE = " +
                               tmp.file("cfg/kz_has.pkf") + "\nHBA_THLFILE = " + tmp.file("cfg/kz_has.thl") +
                               "\nTRACEFILE = " + tmp.file("log/trace") + "\nTRACELEVELS = _SEC:Info=4\n");
    env = {{"KZ_CAS_CONFIG", tmp.file("cfg/authsvcd.cfg")},
           {"KZ_CAS_SOCKETDIR", tmp.file("soc/authsvc")},
           {"KZ_CAS_RUNDIR", tmp.file("run/authsvc")},
           {"KZ_CAS_LOGDIR", tmp.file("log/dizur/authsvcd")},
           {"KZ_FFDC_ERRLOG", tmp.file("log/errlog")},
           {"KZ_FFDC_SYSLOG", "0"}};
    ctl.start();
  }
  void TearDown() override {
    if (HasFailure())
      std::fprintf(stderr, "error log:\n%s\ndaemon trace:\n%s\ncontroller log:\n%s\n",
                   seccmdtest::read_file(tmp.file("log/errlog")).c_str(),
                   seccmdtest::read_file(tmp.file("log/trace")).c_str(), ctl.log().c_str());
    short len = sizeof(opctlrep);
    opctlrep rep{};
    opctlstop("", "authsvc", 0, OPCTL_STOP_NORMAL, &len, &rep, 0);
    testctl::wait_status("authsvc", OPCTL_ST_INOPERATIVE, 50);
  }
  // Defines "authsvc" as the real daemon, or as program (which makes no socket).
  void define(const std::string &program = seccmdtest::program("authsvcd")) {
    opctl::SubsystemDef def;
    def.name = "authsvc";
    def.path = program;
    def.channel = OPCTL_CHAN_SIGNALS;
    for (const auto &[k, v] : env) def.env += (def.env.empty() ? "" : " ") + k + "=" + v;
    ASSERT_EQ(opctl::define_subsystem(def), 0);
  }
  std::string socket_path() const { return tmp.file("soc/authsvc/server/.authsvcsrv"); }
  Result authstart(const std::vector<std::string> &args) { return seccmdtest::run("authstart", args, env, "", std::chrono::seconds(90)); }
  // A probe gives up after about two seconds; a daemon started on a loaded
  // machine may take longer to make its socket. Later calls find it active
  // and only probe again (never start it a second time).
  Result until_ready(const std::vector<std::string> &args, std::string *all_output = nullptr) {
    Result r = authstart(args);
    for (int i = 0; i < 10 && r.exit_code == 1; ++i) {
      if (all_output) *all_output += r.out;
      usleep(200000);
      r = authstart(args);
    }
    if (all_output) *all_output += r.out;
    return r;
  }
  int daemon_starts() { return count(seccmdtest::read_file(tmp.file("log/errlog")), "authsvcd Daemon Started"); }

  kz::test::TempDir tmp;
  seccmdtest::Env env;
  testctl::PrivateController ctl;
};

TEST_F(Authstart, AnInoperativeDaemonIsStartedOnceAndAnswersTheProbe) {
  if (IsSkipped()) return;
  define();
  std::string said;
  Result r = until_ready({"-v", "-a", "-f", "ignored", "-s", "ignored"}, &said);
  ASSERT_EQ(r.exit_code, 0) << said << r.err;
  EXPECT_EQ(said.find("OPCTL system authsvc is inactive or inoperative.\n"), 0u) << said;
  EXPECT_EQ(count(said, "OPCTL system authsvc was started successfully (pid = "), 1) << said;
  EXPECT_NE(r.out.find("OPCTL system authsvc is ready to process requests.\n"), std::string::npos) << said;
  ASSERT_EQ(testctl::wait_status("authsvc", OPCTL_ST_ACTIVE), OPCTL_ST_ACTIVE);
  EXPECT_TRUE(testctl::wait_for_text(tmp.file("log/errlog"), "authsvcd Daemon Started"));
  EXPECT_EQ(daemon_starts(), 1);

  Result again = authstart({"-v"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(again.out, "OPCTL system authsvc is active.\nOPCTL system authsvc is ready to receive requests.\n");
  Result quiet = authstart({"-a"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "") << "nothing without -v";
  usleep(200000);
  EXPECT_EQ(daemon_starts(), 1) << "an active daemon is never started again";
}

TEST_F(Authstart, ADaemonWithoutASocketEndsTheProbeAfterItsRetries) {
  if (IsSkipped()) return;
  const std::string script = tmp.file("nosocket.sh");
  seccmdtest::write_file(script, "#!/bin/sh\nexec sleep 120\n", 0755);
  define(script);
  Result r = authstart({"-v"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("OPCTL system authsvc was started but unable to receive requests.\n"), std::string::npos)
      << r.out;
  EXPECT_GE(r.seconds, 2.0) << "201 attempts 10 ms apart";
  EXPECT_LT(r.seconds, 20.0);
}

TEST_F(Authstart, TraceRecordsAreWrittenAtTheirDetailLevels) {
  if (IsSkipped()) return;
  // A daemon that makes no socket: every probe attempt fails to connect.
  const std::string script = tmp.file("nosocket.sh");
  seccmdtest::write_file(script, "#!/bin/sh\nexec sleep 120\n", 0755);
  define(script);
  const std::string file = tmp.file("log/dizur/authstart/trace");
  auto traced = [&](const char *levels) {
    std::remove(file.c_str());
    Result r = authstart({"-t", "-l", levels});
    EXPECT_EQ(r.exit_code, 1) << levels << ": " << r.err;
    return seccmdtest::read_file(file);
  };
  // A record line reads "<time> <pid>.<tid> _SEC 3 <record> ...".
  auto has = [](const std::string &t, const char *what) {
    return t.find(std::string("_SEC 3 ") + what) != std::string::npos;
  };
  // Detail 2 on the first run (it starts the subsystem): the data records.
  std::string two = traced("_SEC:Info=2");
  for (const char *record : {"111 trace ", "120 starting", "123 started: ", "128 connect failed", "125 connect failed",
                             "113 exit 1"})
    EXPECT_TRUE(has(two, record)) << record << "\n" << two;
  // Detail 1: identifier records only; the subsystem is active now.
  std::string one = traced("_SEC:Info=1");
  for (const char *record : {"110 trace on", "117 active daemon", "129 probe attempt 1", "131 probe failed", "112 exit"})
    EXPECT_TRUE(has(one, record)) << record << "\n" << one;
  for (const char *record : {"111 ", "113 ", "115 ", "116 ", "125 ", "128 "})
    EXPECT_FALSE(has(one, record)) << record << " is a detail-2 record\n" << one;
  // Detail 4 leaves out the records of each failed connection.
  std::string four = traced("_SEC:Info=4");
  EXPECT_TRUE(has(four, "113 exit 1")) << four;
  EXPECT_FALSE(has(four, "125 ")) << four;
  EXPECT_FALSE(has(four, "128 ")) << four;
  EXPECT_TRUE(has(traced("_SEC:Info=3"), "128 connect failed"));
}

// An unknown option, or one without its argument, is a usage error and
// starts nothing; -h is the usage; a level text longer than 1024 characters
// is cut to them, not refused.
TEST_F(Authstart, OptionErrorsStartNothingAndLongLevelsAreCut) {
  if (IsSkipped()) return;
  const std::string script = tmp.file("nosocket.sh");
  seccmdtest::write_file(script, "#!/bin/sh\nexec sleep 120\n", 0755);
  define(script);
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-Y"}, {"-a", "-l"}}) {
    Result r = authstart(args);
    EXPECT_EQ(r.exit_code, 4) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("Usage: authstart [-a] [-t] [-v] [-l trace_levels] [-f arg] [-s arg] [-h]\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(testctl::wait_status("authsvc", OPCTL_ST_INOPERATIVE, 1), OPCTL_ST_INOPERATIVE) << "an option error started the subsystem";
  Result h = authstart({"-h"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_EQ(h.out, "Usage: authstart [-a] [-t] [-v] [-l trace_levels] [-f arg] [-s arg] [-h]\n");
  EXPECT_EQ(h.err, "");

  // The first 1024 characters ask for detail 2; what follows them is lost.
  std::string levels = "_SEC:Info=2" + std::string(1024 - 11, ' ') + ",_SEC:Info=0";
  Result r = authstart({"-t", "-l", levels});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  std::string trace = seccmdtest::read_file(tmp.file("log/dizur/authstart/trace"));
  EXPECT_NE(trace.find("_SEC 3 113 exit 1"), std::string::npos) << trace;
}

TEST_F(Authstart, AllTheWayWithAnotherStatusFailsEveryAttempt) {
  if (IsSkipped()) return;
  const std::string script = tmp.file("fake.sh");
  seccmdtest::write_file(script, "#!/bin/sh\nexec sleep 120\n", 0755);
  define(script);
  FakeDaemon fake(socket_path(), 101);
  Result r = authstart({"-a", "-v"});
  const int answered = fake.stop();
  EXPECT_EQ(r.exit_code, 41) << r.out << r.err;
  EXPECT_EQ(answered, 201) << "every attempt was answered and refused";
  EXPECT_NE(r.out.find("unable to receive requests"), std::string::npos);
  Result without = authstart({});
  EXPECT_EQ(without.exit_code, 1) << "the stand-in is gone: nothing accepts the probe";
}

// A daemon that takes its time to answer (starting, or on a loaded node) is
// waited for as long as the daemon's framing waits for a peer, and is then
// ready: one attempt, answered after 11 seconds, is a success.
TEST_F(Authstart, ADaemonThatAnswersSlowlyIsWaitedFor) {
  if (IsSkipped()) return;
  const std::string script = tmp.file("fake.sh");
  seccmdtest::write_file(script, "#!/bin/sh\nexec sleep 120\n", 0755);
  define(script);
  FakeDaemon slow(socket_path(), 100, 11000);
  Result r = authstart({"-a", "-v"});
  const int answered = slow.stop();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OPCTL system authsvc is ready to process requests.\n"), std::string::npos) << r.out;
  EXPECT_EQ(answered, 1);
  EXPECT_GE(r.seconds, 11.0);
}

TEST_F(Authstart, NoControllerIsAFailedStatusQueryAndTraceGoesToItsOwnDirectory) {
  if (IsSkipped()) return;
  // The daemon allows one instance per host, and another test runs it: here
  // a stand-in takes the probes.
  const std::string script = tmp.file("fake.sh");
  seccmdtest::write_file(script, "#!/bin/sh\nexec sleep 120\n", 0755);
  define(script);
  FakeDaemon fake(socket_path(), 100);
  seccmdtest::Env away = env;
  away["OPCTL_SOCKET_DIR"] = tmp.file("nowhere");
  Result r = seccmdtest::run("authstart", {"-v"}, away);
  EXPECT_EQ(r.exit_code, 41);
  EXPECT_NE(r.out.find("An error occurred when attempting to acquire status of OPCTL system authsvc."),
            std::string::npos);

  Result traced = authstart({"-t", "-l", "_SEC:Info=2"});
  ASSERT_EQ(traced.exit_code, 0) << traced.err;
  const std::string dir = tmp.file("log/dizur/authstart");
  EXPECT_EQ(seccmdtest::file_mode(dir), 0700u);
  const std::string trace = seccmdtest::read_file(dir + "/trace");
  EXPECT_EQ(authstart({"-a"}).exit_code, 0) << "status 100 is the answer the probe waits for";
  EXPECT_NE(trace.find("129 probe attempt 1"), std::string::npos) << trace;
  Result too_long = authstart({"-l", std::string(1100, 'x')});
  EXPECT_EQ(too_long.exit_code, 0) << "a long level text is cut, not refused: " << too_long.err;
  EXPECT_EQ(too_long.err, "");
}

}  // namespace
