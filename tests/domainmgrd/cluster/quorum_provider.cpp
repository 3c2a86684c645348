// quorum_provider: the outside quorum provider of a peer domain of quorum
// type 3, for the cluster tests (not installed). It joins the group NAME of
// the node's group daemon as a provider and publishes, as the group's state
// value, the quorum record (libkz_quorum) that FILE holds as "STATE OWNER"
// (state 0 has quorum, 1 pending, 2 none; the owner's node number): again
// whenever the file's contents change. It prints "joined", "published STATE
// OWNER" and "refused RC"; it ends on SIGTERM or when the group daemon goes.
// Usage: quorum_provider NAME FILE (the socket: $COHORTD_SUPP_SOCK)
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/kz_quorum/kz_quorum.h"
#include "platform/peer_grp/peer_grp.h"

namespace {

volatile sig_atomic_t g_stop = 0;
peer_grp_token_t g_token = -1;
bool g_joined = false;
std::string g_published;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void onProtocol(const peer_grp_protocol_notification_t* n) {
  if (!n || n->gs_notification_type != PEER_GRP_APPROVED_NOTIFICATION) return;
  if (n->gs_protocol_type == PEER_GRP_JOIN && !g_joined) {
    g_joined = true;
    say("joined");
  }
}

void publish(const std::string& text) {
  std::istringstream in(text);
  unsigned state = 1;
  int owner = -1;
  if (!(in >> state >> owner) || state > 2) return;
  kz_quorum_group_state_value v;
  KZQM_make_group_state_value(static_cast<kz_quorum_state>(state), owner, &v);
  peer_grp_state_change_request_t r;
  r.gs_num_phases = PEER_GRP_1_PHASE;
  r.gs_new_state_value = {static_cast<unsigned>(sizeof v), reinterpret_cast<const char*>(&v)};
  int rc = peer_grp_change_state_value(g_token, &r);
  if (rc != PEER_GRP_OK) {
    say("refused " + std::to_string(rc));
    return;
  }
  g_published = text;
  say("published " + std::to_string(state) + " " + std::to_string(owner));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorum_provider NAME FILE\n");
    return 1;
  }
  ::signal(SIGTERM, [](int) { g_stop = 1; });
  int fd = -1;
  int rc = peer_grp_setup(kPeerGrpClientLevel, 8, &fd, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != PEER_GRP_OK) {
    std::fprintf(stderr, "quorum_provider: setup failed: %d\n", rc);
    return 2;
  }
  peer_grp_group_attributes_t attrs;
  attrs.gs_sizeof_group_attributes = 44;
  attrs.gs_num_phases = PEER_GRP_1_PHASE;
  attrs.gs_source_reflection_num_phases = PEER_GRP_1_PHASE;
  attrs.gs_group_default_vote = PEER_GRP_VOTE_APPROVE;
  attrs.gs_merge_control = PEER_GRP_DONTCARE_MERGE;
  attrs.gs_group_name = argv[1];
  peer_grp_join_request_t req;
  req.gs_group_attributes = &attrs;
  req.gs_provider_instance = 1;
  req.gs_provider_local_name = "quorum_provider";
  req.gs_n_phase_protocol_callback = onProtocol;
  req.gs_protocol_approved_callback = onProtocol;
  req.gs_protocol_rejected_callback = onProtocol;
  rc = peer_grp_join(&g_token, &req);
  if (rc != PEER_GRP_OK) {
    std::fprintf(stderr, "quorum_provider: join %s refused: %d\n", argv[1], rc);
    return 2;
  }
  while (!g_stop) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 200);
    if (p.revents && peer_grp_dispatch(PEER_GRP_NONBLOCKING) == PEER_GRP_DISPATCH_CONNECTION_LOST) {
      say("connection lost");
      return 3;
    }
    if (!g_joined) continue;
    std::ifstream f(argv[2]);
    std::string text((std::istreambuf_iterator<char>(f)), {});
    if (!text.empty() && text != g_published) publish(text);
  }
  peer_grp_quit();
  return 0;
}
