// The heartbeat check's decisions, driven check by check with a recording
// environment: when echoes start, when the health thread is asked, how echo replies
// raise the limit, and whether the neighbour or the local adapter is blamed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netmon/ip/remote_adapter.h"

namespace {

class recording_env : public heartbeat_environment {
 public:
  netmon_answer answer = make_netmon_answer(NIM_NETMON_ADAPTER_UNKNOWN, 0, 0, "");
  // When set, the health thread answers this by the check after it was asked.
  std::optional<netmon_response_t> answers_with;
  bool pending = false;
  remote_adapter* remote = nullptr;
  std::vector<std::string> calls;

  void open_raw() override { calls.push_back("open_raw"); }
  void close_raw() override { calls.push_back("close_raw"); }
  void send_echo() override { calls.push_back("echo"); }
  bool health_request_in_progress() override { return pending; }
  void request_health_once() override {
    calls.push_back("ask_health");
    pending = true;
  }
  // The health thread's answer arrives between two checks.
  void deliver() {
    if (pending && answers_with) answer.response = *answers_with;
    pending = false;
  }
  netmon_answer health_last_answer() override { return answer; }
  void reset_health_answer() override { answer.response = NIM_NETMON_ADAPTER_UNKNOWN; }
  void report_neighbour_dead() override { calls.push_back("neighbour_dead"); }
  void report_local_adapter(const netmon_answer& a) override {
    calls.push_back("local_down:" + std::to_string(a.response));
  }
  void close_bcast() override { calls.push_back("close_bcast"); }
  void stop_heartbeating() override { calls.push_back("stop_hb"); }
  void stop_monitoring() override {
    calls.push_back("stop_monitor");
    remote->stop();
  }
  void count_missed_heartbeat() override {}

  bool called(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
};

nim_adap_addr_union_t neighbour() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x0A000002);
  return nim_ipv4_address(a);
}

nim_hb_monitor_info_t info(std::uint32_t every_ms, std::uint32_t sensitivity) {
  nim_hb_monitor_info_t i{};
  i.how_often_msec = every_ms;
  i.sensitivity = sensitivity;
  return i;
}

// Runs checks without heartbeats until the neighbour or the adapter is blamed;
// the number of the check that did it (0 when none within limit).
int checks_until_verdict(remote_adapter& r, recording_env& env, int limit,
                         const std::function<void(int)>& before_check = {}) {
  for (int n = 1; n <= limit; ++n) {
    env.deliver();
    if (before_check) before_check(n);
    bool again = r.check(env);
    if (env.called("neighbour_dead") || env.called("local_down:3") || env.called("local_down:4")) {
      EXPECT_FALSE(again) << "the check was scheduled again after its verdict";
      return n;
    }
    if (!again) return -n;
  }
  return 0;
}

}  // namespace

TEST(HeartbeatCheck, DerivedLimitsFollowTheSensitivity) {
  remote_adapter r(true);
  struct row {
    std::uint32_t every_ms, sensitivity;
    unsigned echo_start, active_with_grace, give_up;
    long detection_ms;
  } rows[] = {
      {2000, 8, 2, 24, 12, 16000},  // the daemon's defaults: 16 s detection, below 40 s
      {2000, 1, 1, 3, 6, 2000},
      {2000, 0, 1, 0, 6, 0},
      {6000, 8, 2, 12, 9, 48000},   // 40..59 s: one and a half times
      {10000, 8, 2, 8, 12, 80000},  // 60 s or more: no raise
  };
  for (const row& x : rows) {
    r.start(neighbour(), info(x.every_ms, x.sensitivity));
    EXPECT_EQ(r.missed_hb_start_send_echos(), x.echo_start) << "sensitivity " << x.sensitivity;
    EXPECT_EQ(r.get_active_sensitivity(), x.sensitivity);
    r.is_grace_period_on = true;
    EXPECT_EQ(r.get_active_sensitivity(), x.active_with_grace) << x.every_ms << " ms x " << x.sensitivity;
    r.is_grace_period_on = false;
    timeval d = r.get_detection_time();
    EXPECT_EQ(d.tv_sec * 1000 + d.tv_usec / 1000, x.detection_ms);
    if (x.sensitivity > 3) {
      EXPECT_EQ(r.missed_hb_get_adapter_status(), (3 * x.sensitivity) / 2);
    }
  }
  // A zero interval from the daemon cannot make the check spin.
  r.start(neighbour(), info(0, 8));
  EXPECT_GE(r.how_often.tv_usec, static_cast<suseconds_t>(kMinCheckIntervalMsec * 1000));
}

TEST(HeartbeatCheck, SensitivityOneDeclaresDeathOnTheSecondMissWhenTheAdapterIsUp) {
  remote_adapter r(true);
  recording_env env;
  env.remote = &r;
  r.start(neighbour(), info(2000, 1));
  env.answers_with = NIM_NETMON_ADAPTER_IS_UP;
  EXPECT_EQ(checks_until_verdict(r, env, 10), 2);
  EXPECT_TRUE(env.called("stop_hb")) << "with the local adapter up, heartbeating stops too";

  // Without any health answer the neighbour is given up at the seventh miss.
  remote_adapter quiet(true);
  recording_env silent;
  silent.remote = &quiet;
  quiet.start(neighbour(), info(2000, 1));
  EXPECT_EQ(checks_until_verdict(quiet, silent, 20), 7);
  EXPECT_FALSE(silent.called("stop_hb")) << "a neighbour given up without an answer keeps our heartbeats going";
}

TEST(HeartbeatCheck, EchoRepliesGraceAndALocalAdapterFoundDown) {
  remote_adapter r(true);
  recording_env env;
  env.remote = &r;
  r.start(neighbour(), info(2000, 8));
  // The neighbour's host answers every echo; the health thread has no answer yet.
  int verdict = checks_until_verdict(r, env, 40, [&](int n) {
    if (n >= 3) r.got_ping = true;
    // At the tenth check the health thread finds the local adapter down.
    if (n == 10) env.answer.response = NIM_NETMON_ADAPTER_NO_TRAFFIC;
  });
  EXPECT_TRUE(env.called("echo"));
  EXPECT_EQ(env.calls[0], "open_raw") << "echoes start at the second miss with an open raw socket";
  EXPECT_EQ(verdict, 10) << "grace ends when the adapter is found down and 8 misses have passed";
  EXPECT_TRUE(env.called("local_down:4"));
  EXPECT_TRUE(env.called("close_bcast"));
  EXPECT_FALSE(env.called("neighbour_dead"));
}

TEST(HeartbeatCheck, GraceRaisesTheLimitToThreeTimesAndAHeartbeatResets) {
  remote_adapter r(true);
  recording_env env;
  env.remote = &r;
  env.answers_with = NIM_NETMON_ADAPTER_IS_UP;
  r.start(neighbour(), info(2000, 8));
  // Misses, then a heartbeat: everything starts again.
  for (int i = 0; i < 3; ++i) {
    env.deliver();
    r.check(env);
  }
  r.heartbeat_received();
  EXPECT_TRUE(r.check(env));
  EXPECT_EQ(r.missed_hbs, 0u);
  EXPECT_TRUE(env.called("close_raw")) << "the raw socket closes once heartbeats return";
  env.calls.clear();
  int verdict = checks_until_verdict(r, env, 40, [&](int n) {
    if (n >= 3) r.got_ping = true;
  });
  EXPECT_EQ(verdict, 24) << "echo replies with the adapter up raise 8 to 24 checks";
  EXPECT_TRUE(env.called("neighbour_dead"));

  // With echoes disabled no grace can start.
  remote_adapter plain(false);
  recording_env env2;
  env2.remote = &plain;
  env2.answers_with = NIM_NETMON_ADAPTER_IS_UP;
  plain.start(neighbour(), info(2000, 8));
  EXPECT_EQ(checks_until_verdict(plain, env2, 40, [&](int) { plain.got_ping = true; }), 8);
  EXPECT_FALSE(env2.called("echo"));
}
