// A client's subscription to a group that waits for its source group: the
// group stays outside its metagroup until the source is there, so the
// subscription is refused with PEER_GRP_UNKNOWN_GROUP and its protocol is
// deleted with the subscriber. The group must not keep that protocol among
// the ones it still means to send: it would run or delete a freed protocol
// when its source arrives or when its last provider goes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <variant>
#include <vector>

#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/protocol_notices.h"
#include "peergrpd/client/supp_socket.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/group_registry.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocols/protocol_makers.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/frame_assembler.h"
#include "proto/peer_grp/notification.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "proto/peer_grp/request_bodies.h"
#include "runtime_test_support.h"
#include "tests/peergrpd/client/client_test_support.h"

namespace {

using clienttest::Registry;
using clienttest::RunDueJobs;

// The delayed-error codes the client has been sent, by request type.
std::vector<std::pair<std::int32_t, std::int32_t>> DelayedErrors(int fd, FrameAssembler& frames) {
  std::vector<std::pair<std::int32_t, std::int32_t>> seen;
  std::uint8_t buf[8192];
  std::vector<FrameAssembler::Frame> out;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) frames.feed(buf, static_cast<std::size_t>(n), out);
  for (const auto& f : out) {
    PeerGrpNotification n;
    if (decode_notification(f.hdr.type, f.body.data(), f.body.size(), pgwire::kHostOrder, n) != WireStatus::kOk)
      continue;
    if (auto* e = std::get_if<DelayedErrorNotification>(&n)) seen.emplace_back(e->protocol_type, e->delayed_error_rc);
  }
  return seen;
}

TEST(WaitingTargetSubscriber, ARefusedSubscriptionLeavesNothingQueuedInTheGroup) {
  static rt_test::LogDir logs;
  _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_EMERG | TRACE_ERROR | TRACE_WARNING));
  RegisterGroupProtocols();
  RegisterNoticeMakers();
  rt_test::EnsureDispatcher();
  gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 16, "gCodeLevel");

  cohort_init_msg init;
  init.pid = ::getpid();
  init.supp_version = kPeerGrpClientLevel;
  init.supp_euid = ::geteuid();
  init.supp_egid = ::getegid();
  init.cwd = "/";
  // Token 0 joins "target", whose source "source" nobody has made yet.
  cohort_join_msg join;
  join.provider_token = 0;
  join.provider_instance = 1;
  join.provider_name = "p";
  join.grp_attr.num_phases = PEER_GRP_1_PHASE;
  join.grp_attr.src_refl_num_phases = PEER_GRP_1_PHASE;
  join.grp_attr.group_name = "target";
  join.grp_attr.src_grp_name = "source";
  // Token 1 subscribes to "target" while it waits.
  cohort_subscribe_msg sub;
  sub.subscriber_token = 1;
  sub.subscription_ctrl = PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP;
  sub.group_name = "target";

  int fd[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0);
  Registry();
  auto* client = new SLocalSupplicant(fd[0], ::geteuid(), ::getegid(), ::getpid(), 1);
  for (const CohortRequest& r : {CohortRequest{init}, CohortRequest{join}, CohortRequest{sub}}) {
    auto bytes = encode_request(r, pgwire::kHostOrder);
    ASSERT_EQ(::send(fd[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  for (int i = 0; i < 4; ++i) {
    client->Socket()->HandleInput();
    RunDueJobs();
  }
  SSuppSocket::FlushAll();

  FrameAssembler frames(FrameAssembler::Stream::kNotifications, pgwire::kHostOrder, kMaxNotificationBody);
  int refused = 0;
  for (const auto& [request, rc] : DelayedErrors(fd[1], frames))
    if (request == PEER_GRP_SUBSCRIPTION) {
      ++refused;
      EXPECT_EQ(rc, PEER_GRP_UNKNOWN_GROUP);
    }
  EXPECT_EQ(refused, 1) << "the subscription was not refused once\n" << logs.ShortText();

  SGroup* target = SGroupRegistry::FindGroup(SGroupName("target"));
  ASSERT_NE(target, nullptr) << logs.ShortText();
  ASSERT_TRUE(target->groupState & SGroup::kGroupNotInserted) << "the target did not wait for its source";
  // No source ever comes here (no name server runs): the join is refused
  // for its missing source in time. Whatever waits, no subscription does.
  SProtocolMgr* mgr = target->ProtocolManager();
  EXPECT_EQ(mgr->subscribe.entries, 0) << "the group still holds the refused subscription";
  for (SProtIndex i = 0; i < mgr->unsent.entries; ++i)
    EXPECT_NE(mgr->unsent.At(i)->GetType(), SVProtocol::kProtSubscribe) << "the group still holds the refused subscription";

  // The client goes: its provider fails and the group lets go of what it holds.
  ::close(fd[1]);
  for (int i = 0; i < 8 && Registry()->FindSupplicant(fd[0]) == client; ++i) {
    if (!client->Socket()->Stopped()) client->Socket()->HandleInput();
    RunDueJobs();
  }
  EXPECT_NE(Registry()->FindSupplicant(fd[0]), client) << "the client was never deleted";
}

}  // namespace
