// A peer domain on namespace nodes running the installed daemons, led with
// the resource commands: a node that runs critical resources arms its
// topology daemon's dead man switch with its protection method's halt mode
// and, cut off into a minority, restarts, halts or recycles itself by that
// method (each node is a machine of its own, so only the node goes down);
// and a tuning value an administrator changes on one node reaches every
// node's class, tuning file and topology daemon input; a configuration
// pushed to a node cut off from the others' quorum is taken there.
#include <sys/wait.h>

#include <csignal>
#include <cstring>

#include "tests/domainmgrd/cluster/peer_domain_cluster.h"
#include "tests/tavd/support/mc_session.h"

namespace {

using namespace pdtest;

class DomainOnline : public PeerDomainCluster {
 protected:
  static constexpr const char* kName = "cdom";

  std::string domain_sel() { return std::string("ZEQ.PeerDomain::Name=='") + kName + "'"; }
  cluster::ExecResult in_domain(int n, const std::string& program, std::vector<std::string> args,
                                std::chrono::milliseconds limit = 300s) {
    return cmd(n, program, std::move(args), limit, "2");
  }

  // The domain made on node 1 over every node and online on each (node 1,
  // first in, leads the daemon group).
  std::string bring_online() {
    std::string names;
    for (int n = 1; n <= node_count(); ++n) names += (names.empty() ? "" : ",") + node_name(n);
    auto r = cmd(1, "resmake-api", {std::string("ZEQ.PeerDomain::Name::") + kName + "::::NodeNames::{" + names + "}"});
    EXPECT_TRUE(r.ok()) << r.output << logs(1);
    r = cmd(1, "resstart-api", {"-s", domain_sel()});
    EXPECT_TRUE(r.ok()) << r.output << logs(1);
    std::vector<int> all;
    for (int n = 1; n <= node_count(); ++n) all.push_back(n);
    EXPECT_TRUE(wait_domain_state(all, kName, 1, 420s)) << logs(1) << logs(node_count());
    for (int n : all)
      EXPECT_TRUE(wait_until([&] { return count_online(n, "ZEQ.PeerNode") == node_count(); }, 180s))
          << "node " << n << ": " << list(n, "ZEQ.PeerNode::::Name::OpState");
    return domain_id(1, kName);
  }

  int quorum_state(int n) {
    std::string l = list(n, domain_sel() + "::OpQuorumState");
    return l.rfind("OpQuorumState::", 0) == 0 ? std::atoi(l.c_str() + 15) : -1;
  }
};

// ---------------------------------------------------------------- critical resources

// Node 3 of three runs a critical-resource owner and is cut off alone, once
// for each protection method. Each node is a machine of its own (a PID
// namespace): a restart or halt ends that node's init by SIGHUP or SIGINT,
// and the node is then started again for the next round.
class CritRsrcProtection : public DomainOnline {
 protected:
  static constexpr int kVictim = 3;

  // "Result" of InformCritRsrc on node n (-1 when the action failed).
  int inform(int n, const std::string& owner, int present, std::string* output = nullptr) {
    auto r = cmd(n, "resaction-api", {"-c", "ZEQ.PeerDomain::::InformCritRsrc::Owner::" + owner +
                                              "::CritRsrcPresent::" + std::to_string(present)});
    if (output) *output = r.output;
    if (!r.ok()) return -1;
    std::vector<std::string> l = lines_of(r.output);
    if (l.empty()) return -1;
    std::string last = l.back();
    std::size_t at = last.find_last_not_of("0123456789");
    std::string digits = at == std::string::npos ? last : last.substr(at + 1);
    return digits.empty() ? -1 : std::stoi(digits);
  }
  // The topology daemon's dead man switch on node n, as its controller request 558 tells it.
  std::string dead_man(int n) { return opctl(n, {"request", "kzpulsar", "558", "-v", "1"}).output; }
  bool armed_with(int n, int mode) {
    std::string s = dead_man(n);
    return s.find("Dead Man Switch Enabled") != std::string::npos &&
           s.find("kill_mode=" + std::to_string(mode) + "\n") != std::string::npos;
  }
  bool disarmed(int n) { return dead_man(n).find("Dead Man Switch Disabled") != std::string::npos; }
  // The node class's method, set in the domain's scope and seen on every node.
  void set_method(int m) {
    auto r = in_domain(1, "reschange-api", {"-c", "ZEQ.PeerNode::CritRsrcProtMethod::" + std::to_string(m)});
    ASSERT_TRUE(r.ok()) << "method " << m << ": " << r.output << logs(1);
    for (int n = 1; n <= 3; ++n)
      ASSERT_TRUE(wait_until([&] { return in_domain(n, "reslist-api", {"-c", "ZEQ.PeerNode::CritRsrcProtMethod"}, 60s).output ==
                                          std::to_string(m) + "\n"; }, 60s))
          << "node " << n << " did not take method " << m;
  }
  int crit_active(int n, int of) {
    std::string l = list(n, "ZEQ.PeerNode::Name=='" + node_name(of) + "'::CritRsrcActive");
    return l.rfind("CritRsrcActive::", 0) == 0 ? std::atoi(l.c_str() + 16) : -1;
  }
  // Seconds since the epoch of the last error-log entry `label` of node n
  // written after `mark` bytes of its log (0 when none).
  double entry_time(int n, const std::string& label, std::size_t mark = 0) {
    std::string log = read_file(tav(n) / "errlog");
    double last = 0;
    std::istringstream in(log.size() > mark ? log.substr(mark) : "");
    for (std::string l; std::getline(in, l);) {
      if (l.find(label) == std::string::npos) continue;
      std::size_t at = l.find("\ttime=");
      if (at != std::string::npos) last = std::atof(l.c_str() + at + 6);
    }
    return last;
  }
  std::size_t errlog_size(int n) { return read_file(tav(n) / "errlog").size(); }
  static double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // The victim healed and started again; online in the domain with quorum.
  void back_online() {
    h().heal();
    // A method that leaves the node running needs no start.
    if (h().wait_node_down(kVictim, 0ms)) {
      restart_node(kVictim);
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(wait_until([&] { return domain_state(kVictim, kName) == 1 && quorum_state(kVictim) == 0; }, 420s, 2s))
        << listing() << logs(kVictim);
    ASSERT_TRUE(wait_until([&] { return count_online(1, "ZEQ.PeerNode") == 3; }, 240s))
        << list(1, "ZEQ.PeerNode::::Name::OpState");
  }
  std::string listing() { return list(kVictim, "ZEQ.PeerDomain::::Name::OpState::OpQuorumState"); }
};

// The dead man switch follows the owners and the method: armed with the
// method's halt mode when the first owner registers, changed with the
// method, disarmed when the last owner goes; InformCritRsrc answers 0 for
// what it took as asked.
TEST_F(CritRsrcProtection, TheDeadManSwitchIsArmedWhileOwnersExistWithTheMethodsHaltMode) {
  if (IsSkipped() || HasFatalFailure()) return;
  // In no online domain there is nothing to record, and the answer is 0.
  std::string out;
  EXPECT_EQ(inform(kVictim, "app", 0, &out), 0) << out;
  bring_online();
  if (HasFailure()) return;
  set_method(2);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(disarmed(kVictim)) << dead_man(kVictim);
  EXPECT_EQ(inform(kVictim, "app", 1), 0);
  EXPECT_TRUE(wait_until([&] { return armed_with(kVictim, 2); }, 30s)) << dead_man(kVictim);
  EXPECT_TRUE(wait_until([&] { return crit_active(1, kVictim) == 1; }, 30s)) << "node 1 does not see node 3's owner";
  EXPECT_TRUE(disarmed(1)) << "a node without owners armed its switch: " << dead_man(1);
  set_method(4);
  EXPECT_TRUE(wait_until([&] { return armed_with(kVictim, 4); }, 30s)) << "a new method left the old halt mode: "
                                                                        << dead_man(kVictim);
  set_method(6);
  EXPECT_TRUE(wait_until([&] { return armed_with(kVictim, 5); }, 30s)) << dead_man(kVictim);
  set_method(5);
  EXPECT_TRUE(wait_until([&] { return disarmed(kVictim); }, 30s)) << "method 5 protects nothing: " << dead_man(kVictim);
  set_method(1);
  EXPECT_TRUE(wait_until([&] { return armed_with(kVictim, 1); }, 30s)) << dead_man(kVictim);
  EXPECT_EQ(inform(kVictim, "app", 0), 0);
  EXPECT_TRUE(wait_until([&] { return disarmed(kVictim); }, 30s)) << dead_man(kVictim);
  EXPECT_EQ(inform(kVictim, "nobody", 0), 0) << "an owner that is not registered";
  EXPECT_TRUE(wait_until([&] { return crit_active(1, kVictim) == 0; }, 30s));
}

// Cut off into a minority, the node gives up its critical resources by its
// method: methods 1 and 3 restart it, 2 and 4 halt it (its init ends by
// SIGHUP or SIGINT: the action within a second of the node seeing the loss
// of quorum, after the method's error-log entry); the majority keeps quorum.
TEST_F(CritRsrcProtection, ACutOffOwnerRestartsOrHaltsItsNodeByItsMethod) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFailure()) return;
  struct Round {
    int method, halt_mode, signal;
    const char* entry;
  } rounds[] = {{1, 1, SIGHUP, "DOMAINMGR_REBOOTOS_ER"},
                {2, 2, SIGINT, "DOMAINMGR_HALTOS_ER"},
                {3, 3, SIGHUP, "DOMAINMGR_REBOOTOS_ER"},
                {4, 4, SIGINT, "DOMAINMGR_HALTOS_ER"}};
  for (const Round& r : rounds) {
    SCOPED_TRACE("method " + std::to_string(r.method));
    set_method(r.method);
    if (HasFatalFailure()) return;
    ASSERT_EQ(inform(kVictim, "app", 1), 0);
    EXPECT_TRUE(wait_until([&] { return armed_with(kVictim, r.halt_mode); }, 30s)) << dead_man(kVictim);
    std::size_t mark = errlog_size(kVictim);
    h().cut(kVictim);
    auto down = h().wait_node_down(kVictim, 180s);
    double at = now();
    ASSERT_TRUE(down.has_value()) << "node 3 kept running: " << listing() << logs(kVictim);
    EXPECT_TRUE(WIFSIGNALED(*down) && WTERMSIG(*down) == r.signal) << cluster::describe_status(*down);
    double lost = entry_time(kVictim, "DOMAINMGR_NOQUORUM_ER", mark);
    EXPECT_GT(lost, 0) << "no loss of quorum logged\n" << read_file(tav(kVictim) / "errlog").substr(mark);
    // The action is taken within a second of the loss (its entry is written
    // just before); the node is gone once the file systems are flushed and
    // every process of the node has ended, which on a busy machine takes
    // some seconds more.
    double acted = entry_time(kVictim, r.entry, mark);
    EXPECT_GT(acted, 0) << read_file(tav(kVictim) / "errlog").substr(mark);
    EXPECT_LE(acted - lost, 1.0) << "the action came " << acted - lost << " s after the loss of quorum";
    EXPECT_LE(at - lost, 6.0) << "the node went down " << at - lost << " s after it saw the loss of quorum";
    EXPECT_EQ(quorum_state(1), 0) << "the majority lost quorum";
    back_online();
    if (HasFatalFailure()) return;
  }
}

// A new owner without operational quorum: present 1 is refused, and the
// command's user is told why (2632-080; nothing registered); present 2
// halts the node first (here by method 2: its init ends by SIGINT).
TEST_F(CritRsrcProtection, AnOwnerThatInsistsWithoutQuorumHaltsTheNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFailure()) return;
  set_method(2);
  if (HasFatalFailure()) return;
  h().cut(kVictim);
  ASSERT_TRUE(wait_until([&] { return quorum_state(kVictim) == 2; }, 180s)) << listing();
  std::string refused;
  EXPECT_EQ(inform(kVictim, "late", 1, &refused), -1) << "a new owner was taken without quorum: " << refused;
  EXPECT_NE(refused.find("2632-080"), std::string::npos) << refused;
  EXPECT_EQ(crit_active(kVictim, kVictim), 0);
  EXPECT_TRUE(disarmed(kVictim)) << dead_man(kVictim);
  std::string out;
  inform(kVictim, "insists", 2, &out);
  auto down = h().wait_node_down(kVictim, 30s);
  ASSERT_TRUE(down.has_value()) << "present 2 without quorum did not halt the node: " << out << logs(kVictim);
  EXPECT_TRUE(WIFSIGNALED(*down) && WTERMSIG(*down) == SIGINT) << cluster::describe_status(*down);
  EXPECT_GT(entry_time(kVictim, "DOMAINMGR_HALTOS_ER"), 0);
}

// Methods that do not take the node down: 5 does nothing at all (no entry,
// the node runs on; an owner that insists is taken, answered 1); 6 recycles
// the node's cluster software (the group daemon stopped, the domain manager
// ended and started again), which brings the node back online once it hears
// the others, while the node itself keeps running.
TEST_F(CritRsrcProtection, MethodFiveDoesNothingAndMethodSixRecyclesTheClusterSoftware) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFailure()) return;

  set_method(5);
  if (HasFatalFailure()) return;
  ASSERT_EQ(inform(kVictim, "app", 1), 0);
  EXPECT_TRUE(disarmed(kVictim)) << dead_man(kVictim);
  std::size_t mark = errlog_size(kVictim);
  h().cut(kVictim);
  ASSERT_TRUE(wait_until([&] { return quorum_state(kVictim) == 2; }, 180s)) << listing();
  EXPECT_FALSE(h().wait_node_down(kVictim, 10s).has_value()) << "method 5 took the node down";
  std::string since = read_file(tav(kVictim) / "errlog").substr(mark);
  for (const char* e : {"DOMAINMGR_REBOOTOS_ER", "DOMAINMGR_HALTOS_ER", "DOMAINMGR_EXITCS_ER"})
    EXPECT_EQ(since.find(e), std::string::npos) << since;
  EXPECT_EQ(inform(kVictim, "app", 0), 0);
  EXPECT_TRUE(wait_until([&] { return crit_active(kVictim, kVictim) == 0; }, 30s));
  std::string refused;
  EXPECT_EQ(inform(kVictim, "late", 1, &refused), -1) << refused;
  EXPECT_NE(refused.find("2632-080"), std::string::npos) << refused;
  EXPECT_EQ(crit_active(kVictim, kVictim), 0) << "a refused owner was registered";
  EXPECT_EQ(inform(kVictim, "insists", 2), 1);
  EXPECT_TRUE(wait_until([&] { return crit_active(kVictim, kVictim) == 1; }, 30s)) << "an insisting owner was not taken";
  EXPECT_FALSE(h().wait_node_down(kVictim, 2s).has_value());
  back_online();
  if (HasFatalFailure()) return;

  set_method(6);
  if (HasFatalFailure()) return;
  EXPECT_EQ(inform(kVictim, "insists", 1), 0);
  EXPECT_TRUE(wait_until([&] { return armed_with(kVictim, 5); }, 30s)) << dead_man(kVictim);
  pid_t manager = manager_pid(kVictim), group = program_pid(kVictim, "peergrpd");
  ASSERT_GT(manager, 0);
  ASSERT_GT(group, 0);
  mark = errlog_size(kVictim);
  h().cut(kVictim);
  EXPECT_TRUE(wait_until([&] { return entry_time(kVictim, "DOMAINMGR_EXITCS_ER", mark) > 0; }, 180s))
      << read_file(tav(kVictim) / "errlog").substr(mark);
  EXPECT_TRUE(wait_until([&] { return program_pid(kVictim, "peergrpd") != group && manager_pid(kVictim) != manager; }, 60s))
      << "the cluster software was not recycled" << logs(kVictim);
  EXPECT_FALSE(h().wait_node_down(kVictim, 0ms).has_value()) << "method 6 took the node down";
  back_online();
}

// ---------------------------------------------------------------- a configuration pushed

class ConfigPushed : public DomainOnline {
 protected:
  // The client library's session of node n's monitoring daemon (local scope).
  std::unique_ptr<tavdtest::McSession> session(int n) {
    ::setenv("KZ_CFG_DIR", cfg(n).c_str(), 1);
    ::setenv("KZ_CAS_SOCKETDIR", (cas(n) / "s").c_str(), 1);
    ::setenv("KZ_TAV_VAR_DIR", var(n).c_str(), 1);
    return std::make_unique<tavdtest::McSession>(1);
  }
  // The first value of an attribute as reslist-api lists it.
  std::string value(int n, const std::string& what) {
    std::vector<std::string> l = lines_of(cmd(n, "reslist-api", {"-s", what}, 60s).output);
    return l.empty() ? "" : l[0];
  }
};

// A node of an online domain whose sub-domain has no configuration quorum
// (cut off alone) still takes the configuration another node places on it
// with InitConfig (a node added back): the change the others made meanwhile
// reaches it. A request whose length reaches past its change set is refused.
TEST_F(ConfigPushed, AnOnlineNodeWithoutQuorumTakesTheConfigurationPlacedOnIt) {
  if (IsSkipped() || HasFatalFailure()) return;
  bring_online();
  if (HasFailure()) return;
  constexpr int kAlone = 3;
  std::string group = value(1, "ZEQ.CommunicationGroup::::Name");
  ASSERT_FALSE(group.empty());
  std::string sel = "ZEQ.CommunicationGroup::Name=='" + group + "'";
  h().cut(kAlone);
  ASSERT_TRUE(wait_until([&] { return quorum_state(kAlone) == 2 && quorum_state(1) == 0; }, 180s)) << logs(kAlone);
  auto r = in_domain(1, "reschange-api", {"-s", sel + "::Period::3"});
  ASSERT_TRUE(r.ok()) << r.output << logs(1);
  ASSERT_EQ(value(1, sel + "::Period"), "3");
  ASSERT_EQ(value(kAlone, sel + "::Period"), "1") << "the cut-off node heard of the change";

  // The domain's whole configuration as node 1 has it, and what InitConfig
  // takes besides.
  auto s1 = session(1);
  ASSERT_TRUE(s1->ok()) << s1->rc();
  std::uint32_t err = 0;
  std::vector<kz_resource_handle_t> rh = tavdtest::enumerate_handles(s1->s(), "ZEQ.PeerDomain", nullptr, &err);
  ASSERT_EQ(rh.size(), 1u) << err;
  std::vector<unsigned char> ask(KZ_SD_SIZE(4), 0), versions(KZ_BINARY_SIZE(0), 0);
  auto* q = reinterpret_cast<kz_structured_data_t*>(ask.data());
  q->count = 4;
  q->elements[0].type = KZ_CHAR_PTR;
  q->elements[0].value.ptr_char = const_cast<char*>(kName);
  q->elements[1].type = KZ_RSRC_HANDLE_PTR;
  q->elements[1].value.ptr_rsrc_handle = &rh[0];
  q->elements[2].type = KZ_BINARY_PTR;
  q->elements[2].value.ptr_binary = reinterpret_cast<kz_binary_t*>(versions.data());
  q->elements[3].type = KZ_UINT32;
  q->elements[3].value.val_uint32 = 1;
  mc_action_rsp_t* a = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_invoke_class_action_bp(s1->s(), &a, &n, "ZEQ.PeerDomain", "GetConfigDeltas", q), 0);
  std::vector<unsigned char> config;
  for (std::uint32_t i = 0; i < n; ++i)
    if (a[i].mc_error.mc_errnum == 0 && a[i].mc_data && a[i].mc_data->count >= 1 &&
        a[i].mc_data->elements[0].type == KZ_BINARY_PTR && a[i].mc_data->elements[0].value.ptr_binary) {
      const kz_binary_t* b = a[i].mc_data->elements[0].value.ptr_binary;
      config.assign(b->data, b->data + b->length);
    }
  mc_free_response(a);
  s1->end();
  ASSERT_FALSE(config.empty());
  std::string domain = "ZEQ.PeerDomain::Name=='" + std::string(kName) + "'";
  std::string version = value(1, domain + "::NORQActiveVersion");
  auto port = [&](const char* p) { return static_cast<std::uint32_t>(std::stoul(value(1, domain + "::" + p))); };
  std::uint32_t ts = port("TSPort"), gs = port("GSPort"), tav = port("TAVPort");
  std::string numbers = value(1, "ZEQ.PeerNode::Name=='" + node_name(kAlone) + "'::NodeList");
  ASSERT_FALSE(numbers.empty());
  std::uint32_t number = static_cast<std::uint32_t>(std::stoul(numbers.substr(numbers.find_first_of("0123456789"))));

  auto s3 = session(kAlone);
  ASSERT_TRUE(s3->ok()) << s3->rc();
  std::vector<unsigned char> block(KZ_SD_SIZE(12), 0), data(KZ_BINARY_SIZE(config.size()), 0);
  auto* bin = reinterpret_cast<kz_binary_t*>(data.data());
  bin->length = static_cast<std::uint32_t>(config.size());
  std::memcpy(bin->data, config.data(), config.size());
  auto* in = reinterpret_cast<kz_structured_data_t*>(block.data());
  in->count = 12;
  auto set = [&](int k, kz_data_type_t t) -> kz_value_t& {
    in->elements[k].type = t;
    return in->elements[k].value;
  };
  set(0, KZ_CHAR_PTR).ptr_char = const_cast<char*>(kName);
  set(1, KZ_RSRC_HANDLE_PTR).ptr_rsrc_handle = &rh[0];
  set(2, KZ_UINT32).val_uint32 = number;
  set(3, KZ_CHAR_PTR).ptr_char = const_cast<char*>(version.c_str());
  set(4, KZ_UINT32).val_uint32 = 0;
  set(5, KZ_UINT32).val_uint32 = ts;
  set(6, KZ_UINT32).val_uint32 = gs;
  set(7, KZ_UINT32).val_uint32 = tav;
  set(8, KZ_BINARY_PTR).ptr_binary = bin;
  set(10, KZ_UINT32).val_uint32 = 1;  // replace the node's definition
  set(11, KZ_UINT32).val_uint32 = 0;
  // A length past the change set it comes with is refused before anything
  // is sent to the daemon group.
  set(9, KZ_UINT32).val_uint32 = bin->length + 4096;
  ASSERT_EQ(mc_invoke_class_action_bp(s3->s(), &a, &n, "ZEQ.PeerDomain", "InitConfig", in), 0);
  std::string refused;
  for (std::uint32_t i = 0; i < n; ++i)
    if (a[i].mc_error.mc_errnum != 0 && a[i].mc_error.mc_error_msg) refused += a[i].mc_error.mc_error_msg;
  mc_free_response(a);
  EXPECT_NE(refused.find("2632-010"), std::string::npos) << refused << logs(kAlone);
  ASSERT_EQ(value(kAlone, sel + "::Period"), "1") << "a refused InitConfig changed the configuration";
  set(9, KZ_UINT32).val_uint32 = bin->length;
  ASSERT_EQ(mc_invoke_class_action_bp(s3->s(), &a, &n, "ZEQ.PeerDomain", "InitConfig", in), 0);
  std::string answer;
  for (std::uint32_t i = 0; i < n; ++i)
    if (a[i].mc_error.mc_errnum != 0)
      answer += std::to_string(a[i].mc_error.mc_errnum) + " " + (a[i].mc_error.mc_error_msg ? a[i].mc_error.mc_error_msg : "");
  mc_free_response(a);
  s3->end();
  EXPECT_EQ(answer, "") << logs(kAlone);
  EXPECT_TRUE(wait_until([&] { return value(kAlone, sel + "::Period") == "3"; }, 30s))
      << value(kAlone, sel + "::Period") << logs(kAlone);
  EXPECT_EQ(domain_state(kAlone, kName), 1);
}

// ---------------------------------------------------------------- tuning values

class TuningValues : public DomainOnline {
 protected:
  std::string tuning(int n) { return in_domain(n, "reslist-api", {"-c", "ZEQ.NORQParameters::*"}, 60s).output; }
};

// A new domain's node and tuning classes list their defaults on every node.
// A value set on a node that does not lead reaches every node: the class,
// the tuning file and the machines list the topology daemon reads. A value
// out of range is refused with the manager's error and changes nothing.
TEST_F(TuningValues, DefaultsEverywhereThenAChangeOnANonLeaderReachesEveryNodeAndABadValueIsRefused) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string id = bring_online();
  if (HasFailure()) return;
  ASSERT_EQ(id.size(), 22u);
  std::string active = lines_of(in_domain(1, "reslist-api", {"-s", domain_sel() + "::NORQActiveVersion"}, 60s).output).at(0);
  ASSERT_FALSE(active.empty());
  const std::pair<const char*, std::string> defaults[] = {
      {"ZEQ.PeerNode::Variety", "1"},
      {"ZEQ.PeerNode::CommittedNORQVersion", active},
      {"ZEQ.PeerNode::ActiveVersionChanging", "0"},
      {"ZEQ.PeerNode::OpQuorumOverride", "0"},
      {"ZEQ.PeerNode::CritRsrcProtMethod", "1"},
      {"ZEQ.PeerNode::OpQuorumTieBreaker", "Operator"},
      {"ZEQ.PeerNode::QuorumType", "0"},
      {"ZEQ.PeerNode::MaxNodeNumAllocated", "3"},
      {"ZEQ.NORQParameters::Variety", "1"},
      {"ZEQ.NORQParameters::TSLogSize", "-1"},
      {"ZEQ.NORQParameters::TSFixedPriority", "-1"},
      {"ZEQ.NORQParameters::TSPinnedRegions", "0"},
      {"ZEQ.NORQParameters::GSLogSize", "-1"},
      {"ZEQ.NORQParameters::GSMaxDirSize", "-1"},
  };
  for (int n = 1; n <= 3; ++n)
    for (const auto& [what, value] : defaults)
      EXPECT_EQ(in_domain(n, "reslist-api", {"-c", what}, 60s).output, value + "\n") << "node " << n << ": " << what;
  auto r = in_domain(3, "reschange-api", {"-c", "ZEQ.NORQParameters::TSLogSize::6000000::GSMaxDirSize::4096"});
  ASSERT_TRUE(r.ok()) << r.output << logs(3) << logs(1);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(wait_until(
        [&] {
          return read_file(var(n) / id / "cfg/norq.params").find("TSLogSize  = 6000000\n") != std::string::npos &&
                 read_file(var(n) / id / "cfg/machine.lst").find("TS_LogLength=6000000") != std::string::npos;
        },
        60s))
        << "node " << n << "\n" << read_file(var(n) / id / "cfg/norq.params") << "\n"
        << read_file(var(n) / id / "cfg/machine.lst") << logs(n);
    // The values not named keep what is in force (not set: -1), on the
    // daemons too.
    std::string params = read_file(var(n) / id / "cfg/norq.params");
    for (const char* line : {"GSMaxDirSize  = 4096\n", "TSFixedPriority   = -1\n", "GSLogSize = -1\n",
                             "TSPinnedRegions   = 0\n"})
      EXPECT_NE(params.find(line), std::string::npos) << "node " << n << " lacks " << line << params;
    EXPECT_EQ(read_file(var(n) / id / "cfg/machine.lst").find("TS_FixedPriority"), std::string::npos) << "node " << n;
    std::string t = tuning(n);
    EXPECT_NE(t.find("6000000"), std::string::npos) << "node " << n << ": " << t;
    EXPECT_NE(t.find("::4096"), std::string::npos) << "node " << n << ": " << t;
    EXPECT_NE(t.find("::-1::"), std::string::npos) << "node " << n << ": " << t;
  }

  std::string before = tuning(2), file = read_file(var(2) / id / "cfg/norq.params");
  r = in_domain(2, "reschange-api", {"-c", "ZEQ.NORQParameters::TSPinnedRegions::9"});
  EXPECT_FALSE(r.ok()) << r.output;
  EXPECT_NE(r.output.find("2632-030"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("TSPinnedRegions"), std::string::npos) << r.output;
  EXPECT_EQ(tuning(2), before);
  EXPECT_EQ(read_file(var(2) / id / "cfg/norq.params"), file);
}

}  // namespace
