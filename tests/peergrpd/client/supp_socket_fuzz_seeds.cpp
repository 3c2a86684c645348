// Writes the seeds of peergrpd_supp_socket_fuzz: a piece-size byte, then a
// client's stream as the client library frames it (an init request claiming
// this process's user and group, then requests).
#include <unistd.h>

#include <vector>

#include "fuzz_seed_writer.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/request_bodies.h"

namespace {

std::vector<std::uint8_t> stream(std::uint8_t piece, const std::vector<CohortRequest>& requests) {
  std::vector<std::uint8_t> out{piece};
  for (const CohortRequest& r : requests) {
    auto f = encode_request(r, pgwire::kHostOrder);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  cohort_init_msg init;
  init.pid = 1;
  init.supp_version = kPeerGrpClientLevel;
  init.supp_euid = ::geteuid();
  init.supp_egid = ::getegid();
  init.cwd = "/";
  cohort_vote_msg vote;
  vote.vote_value = PEER_GRP_VOTE_APPROVE;
  cohort_goodbye_msg bye;
  bye.provider_token = 0;
  cohort_unsubscribe_msg unsub;
  unsub.subscriber_token = 1;
  cohort_state_msg state;
  state.num_phases = PEER_GRP_1_PHASE;
  state.value = "v";
  cohort_expel_msg expel;
  expel.num_phases = PEER_GRP_1_PHASE;
  expel.providers = {{1, 3}};
  cohort_responsiveness_ack_msg ack;
  fuzzseed::write_seed(dir, "init_then_requests",
                       stream(63, {init, vote, bye, unsub, state, expel, ack}));
  fuzzseed::write_seed(dir, "init_in_small_pieces", stream(2, {init, vote}));
  cohort_init_msg other = init;
  other.supp_euid += 4711;
  fuzzseed::write_seed(dir, "init_claiming_another_user", stream(63, {other, vote}));
  cohort_join_msg join;
  join.provider_token = 0;
  join.grp_attr.num_phases = PEER_GRP_1_PHASE;
  join.grp_attr.src_refl_num_phases = PEER_GRP_1_PHASE;
  join.grp_attr.group_name = "fuzzed";
  cohort_subscribe_msg sub;
  sub.subscriber_token = 1;
  sub.subscription_ctrl = PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP;
  sub.group_name = "HostMembership";
  fuzzseed::write_seed(dir, "init_join_subscribe", stream(63, {init, join, sub, bye, unsub}));
  return 0;
}
