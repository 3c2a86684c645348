// Writes the seeds of the daemon-message fuzz target: every request a
// member daemon (node 2, its provider 2:7) sends the group leader, as the
// builders make it, delivered to a leader; the broadcasts that leader's
// protocols send for each, delivered in turn to a member; votes for a
// running state change. (Messages from the other byte order start from the
// hand-written fixtures of the message tests.)
//   daemon_message_fuzz_seeds DIR
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "daemon_group.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "peergrpd/values/st_supp_names.h"
#include "tests/support/fuzz_seed_writer.h"

using Bytes = std::vector<std::uint8_t>;
using grptest::LocalGroup;

namespace {

// Scene bits and step bytes as the target reads them.
constexpr std::uint8_t kLeader = 1, kTwoPhases = 2, kRunningState = 16;
// The sender sits in bits 2 to 4 as an index into the target's kSenders, not as a node number:
// kFromNode3 is 8, 8 >> 2 is 2, and kSenders[2] is 3.
constexpr std::uint8_t kFromNode1 = 0 << 2, kFromNode2 = 1 << 2, kFromNode3 = 2 << 2;
// The low two bits choose the step. These values must follow the switch in the target's run(); if
// that changes, the seeds still get written but mean something else.
constexpr std::uint8_t kOurOrder = 0, kBroadcastSent = 3;

using Build = std::function<int(SDaemonMessage&)>;

// A message as node 2's daemon builds it for its provider 2:7.
Bytes fromNode2(SDaemonMessage::ESDaemonMsgType type, std::uint16_t phases, const Build& build,
               ProviderInstance proposer = 7) {
  grptest::SetMyNode(2);
  Bytes out;
  {
    // The inner block ends the group and the message before DropQueuedJobs clears what building
    // them left queued.
    LocalGroup g("g", gkFALSE, 3, phases, 1);
    SProvider* p = new SProvider(2, 7, 301, &g, gkFALSE, gkFALSE, 15, 15);
    // A joiner is no provider yet.
    if (proposer != 7) p = new SProvider(2, proposer, 303, nullptr, gkFALSE, gkFALSE, 15, 15);
    new SProvider(3, 5, 105, &g, gkFALSE, gkFALSE, 15, 15);
    SDaemonMessage m(type, &g, nullptr, g.GetGroupProtocolToken(), p);
    if (build(m) > 0) out = LocalGroup::Bytes(m.MessageContainer());
    // Some builders leave the message in m, others hand it to the group for sending to the leader,
    // so the last one sent is the second place to look. If both are empty, the caller gets no
    // bytes.
    if (out.empty() && !g.toGL.empty()) out = LocalGroup::Bytes(g.toGL.back().container);
    g.DropAllProvidersForTest();
    if (proposer != 7) delete p;
  }
  grptest::DropQueuedJobs();
  return out;
}

// Builds an input in the order the target reads it: one scene byte, then steps. A delivery is its
// step byte followed by a record, while a sent broadcast is the step byte alone.
struct Seed {
  Bytes bytes;
  void scene(std::uint8_t s) { fuzzseed::put_u8(bytes, s); }
  void deliver(std::uint8_t how, const Bytes& payload) {
    fuzzseed::put_u8(bytes, how);
    fuzzseed::put_record(bytes, payload);
  }
  void sent() { fuzzseed::put_u8(bytes, kBroadcastSent); }
};

// Runs the request at a leader of the scene; answers the broadcasts it sent.
std::vector<Bytes> leaderBroadcasts(std::uint8_t scene, const Bytes& request) {
  std::vector<Bytes> out;
  // The same node, token level and three providers as in the target's run(), so the request meets
  // here the group it will meet there.
  grptest::DaemonGroup world(1, true, 3, (scene & kTwoPhases) ? 2 : 1, 1);
  world.AddProvider(1, 4, 103);
  world.AddProvider(2, 7, 301);
  world.AddProvider(3, 5, 105);
  LocalGroup& g = world.group();
  world.Deliver(request, 2);
  // Each round keeps the broadcasts before ClearSent drops them, then reports them as arrived,
  // which lets a protocol go on to its next phase. It ends when nothing was under way, or after
  // four rounds.
  for (int i = 0; i < 4; ++i) {
    for (auto& s : g.broadcasts) out.push_back(LocalGroup::Bytes(s.container));
    g.ClearSent();
    if (!world.BroadcastReachedGroup()) break;
  }
  grptest::DropQueuedJobs();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  grptest::UseDaemonProtocols();
  _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_EMERG | TRACE_ERROR));

  // Each request keeps its phase count, because the scene byte it is replayed in must set up a
  // group with the same one.
  std::map<std::string, std::pair<std::uint16_t, Bytes>> requests;
  SStateValue state("new state");
  // The length 9 counts the letters and the space of "a message", without the terminating zero.
  SProviderMessage pbm(reinterpret_cast<const std::uint8_t*>("a message"), 9);
  // This is the provider 3:5 with serial 105 that fromNode2 and leaderBroadcasts put into their
  // groups, so the expel names a member that exists.
  SProviderId expellee(3, 5, 105);
  for (std::uint16_t phases : {std::uint16_t(1), std::uint16_t(2)}) {
    std::string n = phases == 1 ? "-1" : "-n";
    SGroupAttributes attrs(3, phases, 1, 1, 0, 0, 0, "g", nullptr, 1, 0, 0);
    // Instance 8 makes fromNode2 use a proposer outside the group; 2:7 is already a provider and
    // could not stand for a newcomer.
    requests["join" + n] = {phases, fromNode2(
                                        SDaemonMessage::kJoinRequestMsg, phases,
                                        [&](SDaemonMessage& m) { return m.CreateJoinRequest(&attrs); }, 8)};
    requests["state" + n] = {phases, fromNode2(SDaemonMessage::kStateRequestMsg, phases, [&](SDaemonMessage& m) {
                               return m.CreateStateRequest(&state, phases, 0);
                             })};
    requests["pbm" + n] = {phases, fromNode2(SDaemonMessage::kPBMRequestMsg, phases, [&](SDaemonMessage& m) {
                             return m.CreatePBMRequest(&pbm, phases, 0);
                           })};
    requests["leave" + n] = {phases, fromNode2(SDaemonMessage::kLeaveRequestMsg, phases, [&](SDaemonMessage& m) {
                               return m.CreateLeaveRequest(5, phases, 0);
                             })};
    requests["expel" + n] = {phases, fromNode2(SDaemonMessage::kExpelRequestMsg, phases, [&](SDaemonMessage& m) {
                               STSuppNames flag("flag", 4);
                               return m.CreateExpelRequest(1, phases, 0, 0, &expellee, 1, &flag);
                             })};
    requests["failure" + n] = {phases, fromNode2(SDaemonMessage::kFailingProviderMsg, phases, [](SDaemonMessage& m) {
                                 int why[1] = {SVProtocol::kSuppFailureProcess};
                                 SProviderId ids[1] = {SProviderId(2, 7, 301)};
                                 return m.CreateFailureRequest(1, why, ids);
                               })};
    requests["attributes" + n] = {
        phases, fromNode2(SDaemonMessage::kChangeAttrRequestMsg, phases, [&](SDaemonMessage& m) {
          // Differs from attrs only in the 9, so that the request really asks for a change.
          SGroupAttributes changed(3, phases, 1, 1, 0, 9, 0, "g", nullptr, 1, 0, 0);
          return m.CreateChangeAttrRequest(&changed, phases, 0);
        })};
  }
  requests["prime"] = {1, fromNode2(SDaemonMessage::kPrimeRequestMsg, 1,
                                    [](SDaemonMessage& m) { return m.CreatePrimeRequest(); })};
  requests["announcement"] = {1, fromNode2(SDaemonMessage::kAnnouncementRequestMsg, 1,
                                           [](SDaemonMessage& m) { return m.CreateAnnouncementRequest(1); })};

  for (auto& [name, entry] : requests) {
    const Bytes& req = entry.second;
    // A request that could not be built gives no seed rather than an empty delivery.
    if (req.empty()) continue;
    std::uint8_t phases = entry.first == 2 ? kTwoPhases : 0;
    {
      Seed s;
      s.scene(kLeader | phases);
      s.deliver(kOurOrder | kFromNode2, req);
      s.sent();
      s.sent();
      fuzzseed::write_seed(dir, "leader-" + name, s.bytes);
    }
    std::vector<Bytes> bcasts = leaderBroadcasts(kLeader | phases, req);
    // Without a broadcast from the leader there is nothing to replay at a member, so such a
    // request has only its leader seed.
    if (bcasts.empty()) continue;
    {
      Seed s;
      // With the leader bit off the target plays node 2, and the leader's broadcasts reach it in
      // their original order, all from node 1.
      s.scene(phases);
      for (const Bytes& b : bcasts) s.deliver(kOurOrder | kFromNode1, b);
      fuzzseed::write_seed(dir, "member-" + name, s.bytes);
    }
    // A member still to be primed.
    Seed p;
    // The target looks at bit 8 only when it is not the leader, and then marks the group as
    // needing priming.
    p.scene(phases | 8);
    for (const Bytes& b : bcasts) p.deliver(kFromNode1, b);
    fuzzseed::write_seed(dir, "unprimed-" + name, p.bytes);
  }

  // Votes of nodes 2 and 3 for the leader's running state change.
  for (SVote::ESuppVoteValue v : {SVote::kSuppVoteApprove, SVote::kSuppVoteContinue, SVote::kSuppVoteReject}) {
    Bytes vote = fromNode2(SDaemonMessage::kVoteSubmissionMsg, 1, [&](SDaemonMessage& m) {
      SVote::ESuppVoteValue why[1] = {SVote::kSuppVoteProcessGone};
      SProviderId ids[1] = {SProviderId(2, 7, 301)};
      return m.CreateVoteSubmission(v, SVote::kSuppVoteNoneGiven, 1, &state, nullptr, 1, why, ids);
    });
    Seed s;
    // The running-state bit makes the target start a two-phase state change before the first step,
    // so the votes find a protocol that waits for them.
    s.scene(kLeader | kRunningState);
    s.deliver(kOurOrder | kFromNode2, vote);
    s.deliver(kOurOrder | kFromNode3, vote);
    s.sent();
    fuzzseed::write_seed(dir, "votes-" + std::to_string(static_cast<int>(v)), s.bytes);
  }
  return 0;
}
