// grp_bench_client: a client of the group daemon for the group benchmark. It
// joins the groups "bench.0" ... "bench.<G-1>" as one provider (instance =
// its node number) and prints one line per event:
//   "members <g> <n>"        an approved membership change of group g, n providers
//   "msg <g> <node> <len>"   an approved provider message of group g from node
//   "sent <g> <rc>"          a send that the library refused (rc)
//   "done <n> <bytes> <us>"  the end of a run: messages and bytes of this
//                            client's own that every member approved, and its time
// Commands on standard input:
//   "run SIZE SECONDS GROUPS"  in each of the first GROUPS groups, one message
//                              of SIZE bytes at a time (the next when the last
//                              was approved), for SECONDS
//   "ping SIZE COUNT"          COUNT messages one after the other in group 0;
//                              prints "rtt <median us> <p99 us>"
//   "quit"
// Usage: grp_bench_client GROUPS NODE (the socket: $COHORTD_SUPP_SOCK, else the default)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/peer_grp/peer_grp.h"

namespace {

using Clock = std::chrono::steady_clock;

void out(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Group {
  peer_grp_token_t token = -1;
  std::string name;
  bool busy = false;  // one of this client's messages is under way
  Clock::time_point sentAt;
};

std::vector<Group> g_groups;
int g_node = 0;
std::string g_payload;
// The run: groups in use, its end, what was approved.
int g_active = 0;
bool g_running = false;
Clock::time_point g_until, g_started;
long g_done = 0;
long long g_bytes = 0;
// The ping: latencies in µs.
int g_pingsLeft = 0;
std::vector<long> g_rtts;

int indexOf(peer_grp_token_t token) {
  for (std::size_t i = 0; i < g_groups.size(); ++i)
    if (g_groups[i].token == token) return static_cast<int>(i);
  return -1;
}

void sendOne(int g) {
  peer_grp_message_request_t r;
  r.gs_num_phases = PEER_GRP_1_PHASE;
  r.gs_message = {static_cast<unsigned>(g_payload.size()), g_payload.data()};
  int rc = peer_grp_send_message(g_groups[g].token, &r);
  if (rc != PEER_GRP_OK) {
    out("sent " + std::to_string(g) + " " + std::to_string(rc));
    return;
  }
  g_groups[g].busy = true;
  g_groups[g].sentAt = Clock::now();
}

void finishRun() {
  g_running = false;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_started).count();
  out("done " + std::to_string(g_done) + " " + std::to_string(g_bytes) + " " + std::to_string(us));
}

void onProtocol(const peer_grp_protocol_notification_t* n) {
  int g = indexOf(n->gs_provider_token);
  if (g < 0 || n->gs_notification_type != PEER_GRP_APPROVED_NOTIFICATION || !n->gs_proposal) return;
  const peer_grp_proposal_info_t& p = *n->gs_proposal;
  if (n->gs_protocol_type == PEER_GRP_PROVIDER_MESSAGE) {
    bool mine = p.gs_proposed_by._gs_node_number == g_node;
    if (!mine) return;
    Group& grp = g_groups[g];
    grp.busy = false;
    if (g_pingsLeft > 0 && g == 0) {
      g_rtts.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - grp.sentAt).count());
      if (--g_pingsLeft > 0) {
        sendOne(0);
      } else {
        std::sort(g_rtts.begin(), g_rtts.end());
        out("rtt " + std::to_string(g_rtts[g_rtts.size() / 2]) + " " +
            std::to_string(g_rtts[std::min(g_rtts.size() - 1, g_rtts.size() * 99 / 100)]));
      }
      return;
    }
    if (!g_running) return;
    ++g_done;
    g_bytes += static_cast<long long>(g_payload.size());
    if (Clock::now() < g_until) {
      sendOne(g);
      return;
    }
    bool any = false;
    for (int i = 0; i < g_active; ++i) any = any || g_groups[i].busy;
    if (!any) finishRun();
    return;
  }
  if (p.gs_current_providers)
    out("members " + std::to_string(g) + " " + std::to_string(p.gs_current_providers->gs_count));
}

bool command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "quit") return false;
  if (cmd == "run") {
    long size = 16, seconds = 3;
    int groups = 1;
    in >> size >> seconds >> groups;
    g_payload.assign(static_cast<std::size_t>(std::max(1L, size)), 'x');
    g_active = std::clamp(groups, 1, static_cast<int>(g_groups.size()));
    g_done = 0;
    g_bytes = 0;
    g_running = true;
    g_started = Clock::now();
    g_until = g_started + std::chrono::seconds(seconds);
    for (int i = 0; i < g_active; ++i) sendOne(i);
  } else if (cmd == "ping") {
    long size = 16;
    int count = 100;
    in >> size >> count;
    g_payload.assign(static_cast<std::size_t>(std::max(1L, size)), 'p');
    g_rtts.clear();
    g_pingsLeft = std::max(1, count);
    sendOne(0);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: grp_bench_client GROUPS NODE\n");
    return 1;
  }
  int groups = std::atoi(argv[1]);
  g_node = std::atoi(argv[2]);
  int fd = -1;
  int rc = peer_grp_setup(kPeerGrpClientLevel, 8, &fd, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != PEER_GRP_OK) {
    std::fprintf(stderr, "grp_bench_client: setup failed: %d\n", rc);
    return 2;
  }
  g_groups.resize(static_cast<std::size_t>(std::max(1, groups)));
  for (std::size_t i = 0; i < g_groups.size(); ++i) {
    Group& grp = g_groups[i];
    grp.name = "bench." + std::to_string(i);
    peer_grp_group_attributes_t attrs;
    attrs.gs_sizeof_group_attributes = 44;
    attrs.gs_num_phases = PEER_GRP_1_PHASE;
    attrs.gs_source_reflection_num_phases = PEER_GRP_1_PHASE;
    attrs.gs_group_default_vote = PEER_GRP_VOTE_APPROVE;
    attrs.gs_merge_control = PEER_GRP_DONTCARE_MERGE;
    attrs.gs_group_name = grp.name.c_str();
    peer_grp_join_request_t req;
    req.gs_group_attributes = &attrs;
    req.gs_provider_instance = static_cast<std::int16_t>(g_node);
    req.gs_provider_local_name = grp.name.c_str();
    req.gs_n_phase_protocol_callback = onProtocol;
    req.gs_protocol_approved_callback = onProtocol;
    req.gs_protocol_rejected_callback = onProtocol;
    rc = peer_grp_join(&grp.token, &req);
    if (rc != PEER_GRP_OK) {
      std::fprintf(stderr, "grp_bench_client: join %s refused: %d\n", grp.name.c_str(), rc);
      return 2;
    }
  }
  out("joining " + std::to_string(g_groups.size()));
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    int wait = 200;
    if (g_running) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(g_until - Clock::now()).count();
      wait = static_cast<int>(std::clamp<long long>(left + 1, 1, 200));
    }
    ::poll(fds, 2, wait);
    if (fds[0].revents) {
      if (peer_grp_dispatch(PEER_GRP_NONBLOCKING) == PEER_GRP_DISPATCH_CONNECTION_LOST) {
        out("connection lost");
        return 3;
      }
    }
    if (fds[1].revents) {
      char buf[1024];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!command(line)) {
          peer_grp_quit();
          return 0;
        }
      }
    }
  }
  peer_grp_quit();
  return 0;
}
