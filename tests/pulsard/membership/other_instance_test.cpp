// Guards what a member does with packets of another configuration instance, whose
// sender fields (and, with signing off, source address) anyone on the network can
// forge: it answers them with REFRESH_PROPAGATION only when they come from a node of
// the configuration and name that node's own adapter, one answer a second to an
// address at most, and never to an address they merely name; only such a packet
// makes it look for its refresh command, and a command that is not there is
// reported once, not at every packet. In the address-takeover realm a node that was
// never part of a larger group stops when a stable group of an older instance speaks
// to it, judged by that packet's own group status. A packet of another
// configuration id is of no instance of this configuration: it does none of this.
// Hosts: nodes 0..2 form the group (node 2 leads); 10.1.0.99 is no configured
// address, 10.1.0.200 a bystander that the forged packets name.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "sim_cluster.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kLeader = 2;

std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

// A world whose engines run "<group>ctrl -r" for peers of another instance, with a
// group whose command no search path has.
class RefreshingWorld : public sim::World {
 public:
  explicit RefreshingWorld(const sim::Options& o) : sim::World(o) {}

 protected:
  void wire_node(int, EngineWiring&, EngineSettings& settings) override {
    settings.spawn_refresh_command = true;
    settings.group_name = "nosuchtopologygroup";
  }
};

class OtherInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Options o;
    o.nodes = 3;
    w = std::make_unique<RefreshingWorld>(o);
    w->start_all();
    ASSERT_TRUE(w->run_until([&] { return w->converged(); }, 120)) << w->log_tail(kLeader);
    w->run_for(2);
    for (const char* phrase : {"nosuchtopologygroupctrl", "outside the configuration"}) w->watch_log(phrase);
    w->drop_filter = [this](const sim::WirePacket& p) {
      if (p.kind == REFRESH_PROPAGATION) ++answers[p.destination];
      return false;
    };
  }

  // A heartbeat of instance 2 (the members run 1) to the leader, naming `from`, of
  // configuration id `config` (the members run 7), to `to` (the leader when unset).
  Bytes heartbeat(std::uint32_t from, std::uint32_t config = 7, const GSid_t* to = nullptr) {
    auto p = std::make_unique<packet_str>();
    std::memset(p.get(), 0, sizeof(packet_str));
    p->kind = HEART_BEAT;
    p->vers = kDaemonVersion;
    p->from_id = GSid_t{{from, 0x40000001}};
    p->from_group = p->from_id;
    p->to_id = to != nullptr ? *to : w->adapter_id(kLeader);
    p->to_group = w->state(kLeader).my_gid;
    p->status = Hb_Group_Stable;
    p->origin.server.machinesId = config;
    p->origin.server.machinesInst = 2;
    Bytes out(PACKET_MAX_SIZE);
    out.resize(encode_packet(*p, kHostOrder, out.data(), out.size()));
    return out;
  }

  std::unique_ptr<RefreshingWorld> w;
  std::map<std::uint32_t, int> answers;  // REFRESH_PROPAGATION sent, by destination
};

// A thousand forged packets naming a bystander, from outside the configuration and
// from a member's address, bring nothing to the bystander or anywhere else, and no
// search for the refresh command.
TEST_F(OtherInstance, ForgedPacketsNamingABystanderAreNeverAnswered) {
  const std::uint32_t bystander = ip("10.1.0.200");
  struct Source {
    const char* what;
    std::uint32_t address;
  };
  for (const Source& s : {Source{"from outside the configuration", ip("10.1.0.99")},
                          Source{"from the bystander's own address", bystander},
                          Source{"from a member's address", w->address(0)}}) {
    SCOPED_TRACE(s.what);
    for (int i = 0; i < 1000; ++i) w->inject(kLeader, heartbeat(bystander), s.address);
    w->run_for(1);
  }
  EXPECT_TRUE(answers.empty()) << answers.size() << " addresses were answered, "
                               << answers.begin()->second << " times the first";
  EXPECT_EQ(w->log_hits(kLeader, "nosuchtopologygroupctrl"), 0u) << "outside input made the daemon look for a program";
  EXPECT_GT(w->log_hits(kLeader, "outside the configuration"), 0u) << w->log_tail(kLeader, 20);
  EXPECT_TRUE(w->converged()) << w->log_tail(kLeader, 30);
}

// A member that really runs another instance is answered, but at most once a second
// however fast its packets come, and the missing refresh command is said once.
TEST_F(OtherInstance, AMemberOfAnotherInstanceIsAnsweredOnceASecond) {
  const std::uint32_t member = w->address(0);
  for (int second = 0; second < 5; ++second) {
    for (int i = 0; i < 200; ++i) w->inject(kLeader, heartbeat(member), member);
    w->run_for(1);
  }
  EXPECT_GE(answers[member], 4) << "the member was not told to refresh";
  EXPECT_LE(answers[member], 6) << "1000 packets in 5 s were answered " << answers[member] << " times";
  EXPECT_EQ(answers.size(), 1u) << "an address the packets did not name was answered";

  // The refresh is tried again every two minutes; the missing command is said once.
  for (int t = 0; t < 300; t += 20) {
    w->inject(kLeader, heartbeat(member), member);
    w->run_for(20);
  }
  EXPECT_EQ(w->log_hits(kLeader, "nosuchtopologygroupctrl"), 1u)
      << w->log_tail(kLeader, 40);
}

// A member's packets under another configuration id belong to no instance of this
// configuration, whichever offset they reach: addressed to the leader they are
// refused as of another configuration (706), addressed where no network of the
// leader is they are dropped; neither is answered, said as another instance or a
// reason to look for the refresh command.
TEST_F(OtherInstance, PacketsOfAnotherConfigurationIdAreNoOtherInstance) {
  const std::uint32_t member = w->address(0);
  const GSid_t elsewhere{{ip("10.9.0.1"), 0x40000001}};  // on no network of the leader
  w->watch_log("different Config ID");
  w->watch_log("different Instance number");
  struct Case {
    const char* what;
    const GSid_t* to;
    unsigned long refused;  // 706 lines expected
  };
  for (const Case& c : {Case{"addressed to the leader", nullptr, 1}, Case{"addressed to no network of the leader", &elsewhere, 0}}) {
    SCOPED_TRACE(c.what);
    const unsigned long refused_before = w->log_hits(kLeader, "different Config ID");
    for (int i = 0; i < 5; ++i) {
      w->inject(kLeader, heartbeat(member, 9, c.to), member);
      w->run_for(1);
    }
    EXPECT_TRUE(answers.empty()) << "a packet of configuration 9 was answered with REFRESH_PROPAGATION";
    EXPECT_EQ(w->log_hits(kLeader, "different Instance number"), 0u) << w->log_tail(kLeader, 20);
    EXPECT_EQ(w->log_hits(kLeader, "nosuchtopologygroupctrl"), 0u) << "it made the daemon look for its refresh command";
    EXPECT_GE(w->log_hits(kLeader, "different Config ID") - refused_before, c.refused) << w->log_tail(kLeader, 20);
  }
  EXPECT_TRUE(w->converged()) << w->log_tail(kLeader, 30);
}

// A world in the address-takeover realm whose nodes run configuration instance 5.
class TakeoverWorld : public sim::World {
 public:
  explicit TakeoverWorld(const sim::Options& o) : sim::World(o) {}

 protected:
  void wire_node(int, EngineWiring&, EngineSettings& settings) override {
    settings.realm = TELVO;
    settings.machinesInst = 5;
  }
};

// Node 0 runs alone. A stable packet of its own instance is followed by an unstable
// one of the older instance 3 that names no adapter of node 0: the older packet's
// own status decides, so node 0 stays; the same packet marked stable stops it, but
// not under another configuration id.
TEST(OtherInstanceTakeover, TheStopWeighsTheStatusOfThePacketItself) {
  sim::Options o;
  o.nodes = 3;
  TakeoverWorld w(o);
  w.watch_log("from a Stable Group");
  w.start_node(0);
  w.run_for(2);
  const std::uint32_t member = w.address(1);
  auto packet = [&](std::uint32_t instance, int status, const GSid_t& to, std::uint32_t config = 7) {
    auto p = std::make_unique<packet_str>();
    std::memset(p.get(), 0, sizeof(packet_str));
    p->kind = HEART_BEAT;
    p->vers = kDaemonVersion;
    p->from_id = GSid_t{{member, 0x40000001}};
    p->from_group = p->from_id;
    p->to_id = to;
    p->to_group = p->from_id;
    p->status = status;
    p->origin.server.machinesId = config;
    p->origin.server.machinesInst = instance;
    Bytes out(PACKET_MAX_SIZE);
    out.resize(encode_packet(*p, kHostOrder, out.data(), out.size()));
    return out;
  };
  const GSid_t elsewhere{{ip("10.9.0.1"), 0x40000001}};  // on no network of node 0
  w.inject(0, packet(5, Hb_Group_Stable, w.adapter_id(0)), member);
  w.inject(0, packet(3, Hb_Group_Unstable, elsewhere), member);
  w.run_for(1);
  EXPECT_EQ(w.log_hits(0, "from a Stable Group"), 0u) << "an unstable group's packet stopped the node\n"
                                                       << w.log_tail(0, 20);
  // Of another configuration id, the stable group's packet is none of node 0's
  // business.
  w.inject(0, packet(3, Hb_Group_Stable, elsewhere, 9), member);
  w.run_for(1);
  EXPECT_EQ(w.log_hits(0, "from a Stable Group"), 0u) << "a packet of configuration 9 stopped the node\n"
                                                       << w.log_tail(0, 20);
  w.inject(0, packet(3, Hb_Group_Stable, elsewhere), member);
  w.run_for(1);
  EXPECT_EQ(w.log_hits(0, "from a Stable Group"), 1u) << w.log_tail(0, 20);
}

}  // namespace
