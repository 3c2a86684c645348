// A client's persistent subscription to a group that is still being set up:
// the group lists the subscriber at once. An unsubscribe before the
// subscription is approved takes the subscriber out of that list; otherwise
// the group keeps a deleted subscriber, and a later subscriber that comes to
// lie at the same address is taken for one already listed and never listed
// itself, which stops the daemon when that one goes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/supp_control.h"
#include "peergrpd/client/supp_socket.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/group_registry.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/protocols/protocol_makers.h"
#include "peergrpd/protocols/subscriber_member.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/request_bodies.h"
#include "runtime_test_support.h"
#include "tests/peergrpd/client/client_test_support.h"

namespace {

using clienttest::Registry;
using clienttest::RunDueJobs;

// A client of this process's identity that sends `requests`, is served, and
// then closes its end; returns once the daemon has deleted it.
void ClientThatGoes(const std::vector<CohortRequest>& requests) {
  int fd[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0);
  Registry();  // the registry the client enters
  auto* client = new SLocalSupplicant(fd[0], ::geteuid(), ::getegid(), ::getpid(), 1);
  for (const CohortRequest& r : requests) {
    auto bytes = encode_request(r, pgwire::kHostOrder);
    ASSERT_EQ(::send(fd[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  for (int i = 0; i < 8 && Registry()->FindSupplicant(fd[0]) == client && !client->Socket()->Stopped(); ++i) {
    client->Socket()->HandleInput();
    RunDueJobs();
  }
  SSuppSocket::FlushAll();
  ::close(fd[1]);
  for (int i = 0; i < 8 && Registry()->FindSupplicant(fd[0]) == client; ++i) {
    if (!client->Socket()->Stopped()) client->Socket()->HandleInput();
    RunDueJobs();
  }
  ASSERT_NE(Registry()->FindSupplicant(fd[0]), client) << "the client was never deleted";
}

int Listed(const SGroup* g) {
  int n = 0;
  for (SVSuppIndex i = 0; i < 64; ++i) n += g->LocalSubscriberAt(i) != nullptr;
  return n;
}

TEST(PersistentSubscriber, OneUnsubscribedBeforeItIsApprovedLeavesTheGroupsList) {
  static rt_test::LogDir logs;
  _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_EMERG | TRACE_ERROR | TRACE_WARNING));
  RegisterGroupProtocols();
  rt_test::EnsureDispatcher();
  // The daemon's own level, at which persistent subscriptions are served.
  gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 16, "gCodeLevel");

  cohort_init_msg init;
  init.pid = ::getpid();
  init.supp_version = kPeerGrpClientLevel;
  init.supp_euid = ::geteuid();
  init.supp_egid = ::getegid();
  init.cwd = "/";
  cohort_subscribe_msg sub;
  sub.subscriber_token = 1;
  sub.subscription_ctrl = PEER_GRP_SUBSCRIBE_PERSISTENCE | PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP;
  sub.group_name = "early";

  cohort_unsubscribe_msg unsub;
  unsub.subscriber_token = 1;

  // No name server runs here: the group the first subscription makes stays in
  // set-up, and every later one waits in it too.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("client " + std::to_string(round + 1));
    int deleted = SSubscriberMember::numberOfSSubscribersDestructed;
    ClientThatGoes({init, sub, unsub});
    if (HasFatalFailure()) return;
    EXPECT_EQ(SSubscriberMember::numberOfSSubscribersDestructed - deleted, 1) << "the unsubscribe deleted no subscriber";
    std::vector<SGroup*> groups = SGroupRegistry::Groups();
    ASSERT_EQ(groups.size(), 1u) << "the subscription made no group of its own\n" << logs.ShortText();
    EXPECT_EQ(Listed(groups[0]), 0) << "the group still lists a deleted subscriber";
  }
}

}  // namespace
